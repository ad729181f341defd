/*
 * Tests the sign-up gate in two layers. The decision tests call its static functions with plain
 * values: the verdict online and offline, the deadline's forms, the record's JSON, which errors
 * count as out of reach, and the evaluation started ahead. The session tests run Gate::evaluate
 * through a real client against the development service, with answers queued for the progress,
 * access and verification requests. A successful evaluation leaves a record in the defaults, and
 * that record decides when the service cannot be reached. A failed one must leave the record as it
 * was.
 */
#include "app/model/NativeSignupSessionGate.h"

#include "ModelFixture.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "devservice/HttpResponse.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace quillary::test {
namespace {

using Gate = NativeSignupSessionGate;
using Destination = SignupAccessV2::Destination;
using State = SignupEmailVerification::State;

OnboardingProgressV2 progressAt(OnboardingProgressV2::Step step)
{
    // Only the step is set, so the decision tables depend on nothing else in the progress.
    OnboardingProgressV2 progress;
    progress.step = step;
    return progress;
}

// Free coroutines: each evaluation counts itself as it starts and answers with what it was given.
QCoro::Task<bool> countedAnswer(int *evaluations, bool answer)
{
    // A QCoro task runs as soon as it is called, up to its first suspension, so the count rises at
    // the call and not when the task is awaited. The pointer is copied into the coroutine, which
    // therefore does not need the calling lambda to live on.
    ++*evaluations;
    co_return answer;
}

QCoro::Task<bool> countedRefusal(int *evaluations)
{
    ++*evaluations;
    throw APIError::unauthorized();
    // Never reached, but it makes this a coroutine: the error is kept in the task instead of being
    // thrown at the call.
    co_return false;
}

// The start-up asks the gate ahead: the evaluation starts when the gate is made, its answer (or
// error) goes to the first caller without asking again, and every later caller asks afresh.
TEST(NativeSignupSessionGateAhead, TheFirstCallTakesTheEvaluationStartedAheadLaterCallsAskAgain)
{
    int evaluations = 0;
    // The argument is worked out before the coroutine counts itself, so the first evaluation
    // answers true and later ones false. That tells a fresh answer from a repeated one.
    auto gate = Gate::evaluateAhead([&evaluations] { return countedAnswer(&evaluations, evaluations == 0); });
    EXPECT_EQ(evaluations, 1);
    EXPECT_TRUE(runTask(gate()));
    EXPECT_EQ(evaluations, 1);
    EXPECT_FALSE(runTask(gate()));
    EXPECT_EQ(evaluations, 2);

    int refusals = 0;
    auto refusing = Gate::evaluateAhead([&refusals] { return countedRefusal(&refusals); });
    EXPECT_EQ(refusals, 1);
    // The error waited in the task since the gate was made and surfaces only when the first caller
    // asks.
    const APIError error = expectThrow<APIError>([&] { runTask(refusing()); });
    EXPECT_EQ(error.kind(), APIError::Kind::unauthorized);
    // Still 1: a failure is handed over like an answer and does not cause a retry.
    EXPECT_EQ(refusals, 1);
}

TEST(NativeSignupSessionGateDecision, BlockedByDestinationProgressAndState)
{
    struct Case {
        Destination destination;
        std::optional<OnboardingProgressV2> progress;
        State state;
        bool blocked;
    };
    const auto complete = progressAt(OnboardingProgressV2::Step::complete);
    const auto halfway = progressAt(OnboardingProgressV2::Step::goal);
    // Verification blocks even a complete, verified account. Signup blocks unless the progress is
    // complete, and missing progress counts as incomplete. Welcome with progress goes by the step;
    // without it the state decides, so notEnrolled passes and verified is blocked. An existing
    // account passes even halfway through.
    const std::vector<Case> cases = {
        {Destination::verification, complete, State::verified, true},
        {Destination::signup, std::nullopt, State::verified, true},
        {Destination::signup, halfway, State::verified, true},
        {Destination::signup, complete, State::required, false},
        {Destination::welcome, halfway, State::notEnrolled, true},
        {Destination::welcome, complete, State::required, false},
        {Destination::welcome, std::nullopt, State::notEnrolled, false},
        {Destination::welcome, std::nullopt, State::verified, true},
        {Destination::existingAccount, std::nullopt, State::required, false},
        {Destination::existingAccount, halfway, State::reminder, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(Gate::blocked(c.destination, c.progress, c.state), c.blocked) << "case " << i;
    }
}

TEST(NativeSignupSessionGateDecision, OfflineVerdictFromTheRecord)
{
    const QDateTime deadline(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    const QUuid id = QUuid::createUuid();
    struct Case {
        std::optional<Gate::Record> record;
        QDateTime now;
        bool blocked;
    };
    // No record blocks, as does a record that was not admitted. The deadline itself is already too
    // late: one second before it passes, the exact moment is blocked. Without a deadline an
    // admission does not run out, even five years on.
    const std::vector<Case> cases = {
        {std::nullopt, deadline, true},
        {Gate::Record{id, std::nullopt, true}, deadline.addYears(5), false},
        {Gate::Record{id, deadline, true}, deadline.addSecs(-1), false},
        {Gate::Record{id, deadline, true}, deadline, true},
        {Gate::Record{id, std::nullopt, false}, deadline, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Gate::blockedWhileOffline(cases[i].record, cases[i].now), cases[i].blocked) << "case " << i;
    }
}

TEST(NativeSignupSessionGateDecision, DeadlineForms)
{
    EXPECT_EQ(Gate::parseDeadline(QStringLiteral("2025-03-01T12:00:00Z")),
              QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc()));
    // Fractions of a second are kept, here 250 ms.
    EXPECT_EQ(Gate::parseDeadline(QStringLiteral("2025-03-01T12:00:00.250Z")),
              QDateTime(QDate(2025, 3, 1), QTime(12, 0, 0, 250), QTimeZone::utc()));
    // The offset is applied: 14:00 at +02:00 is 12:00 UTC.
    EXPECT_EQ(Gate::parseDeadline(QStringLiteral("2025-03-01T14:00:00+02:00")),
              QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc()));
    // A missing deadline is a valid answer, unlike one that cannot be read, which throws.
    EXPECT_EQ(Gate::parseDeadline(std::nullopt), std::nullopt);
    // The date alone, a space in place of the T and a time without a zone are all refused. The
    // last two end in a newline, which a regular expression closed with a dollar sign would let
    // through.
    for (const QString &bad : {QStringLiteral("2025-03-01"), QStringLiteral("2025-03-01 12:00:00Z"),
                              QStringLiteral("2025-03-01T12:00:00"), QStringLiteral("tomorrow"), QString(),
                              QStringLiteral("2025-03-01T12:00:00Z\n"), QStringLiteral("2025-03-01T14:00:00+02:00\n")}) {
        try {
            Gate::parseDeadline(bad);
            // Reached only if nothing was thrown; it records the failure and the loop goes on to
            // the next form.
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const APIError &error) {
            EXPECT_EQ(error.status(), 503);
            EXPECT_EQ(error.message(), QStringLiteral("Verification status unavailable."));
        }
    }
}

TEST(NativeSignupSessionGateDecision, RecordJson)
{
    const QUuid id = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"));
    // The deadline is stored as seconds since the start of 2001 in UTC: one minute, 40 seconds and
    // 500 ms after it gives 100.5.
    const Gate::Record record{id, QDateTime(QDate(2001, 1, 1), QTime(0, 1, 40, 500), QTimeZone::utc()), true};
    const QByteArray data = Gate::encode(record);
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    // Ids are written in upper case and without braces, whatever the case they were read in.
    EXPECT_EQ(object.value("accountID").toString(), "0A1B2C3D-0000-4000-8000-00000000ABCD");
    EXPECT_DOUBLE_EQ(object.value("deadline").toDouble(), 100.5);
    EXPECT_TRUE(object.value("admitted").toBool());
    EXPECT_EQ(Gate::decode(data), record);

    // No deadline: the key is left out. Lower-case ids are read too.
    const Gate::Record plain{id, std::nullopt, false};
    EXPECT_FALSE(QJsonDocument::fromJson(Gate::encode(plain)).object().contains("deadline"));
    EXPECT_EQ(Gate::decode(R"({"accountID":"0a1b2c3d-0000-4000-8000-00000000abcd","admitted":false})"), plain);
    // Unreadable data gives no record rather than an error. The last one lacks only admitted,
    // which is not filled in with a default.
    for (const QByteArray &bad : {QByteArray("not json"), QByteArray(R"({"accountID":"x","admitted":true})"),
                                 QByteArray(R"({"accountID":"0a1b2c3d-0000-4000-8000-00000000abcd"})")}) {
        EXPECT_EQ(Gate::decode(bad), std::nullopt) << bad.toStdString();
    }
}

class NativeSignupSessionGateTest : public ModelTest {
protected:
    // Queues one answer for each of the three requests, enough for one evaluation, so call it
    // again before the next. The user id has to be the signed-in account's, as an answer for
    // another account is thrown. The onboarding answer carries no progress, so the decision rests
    // on destination and state.
    void answer(const QString &destination, const QString &state, std::optional<QString> deadline = std::nullopt)
    {
        auto &faults = service().faults();
        faults.respondNext(QStringLiteral("GET"), QStringLiteral("/api/me/onboarding/v2"),
                           dev::HttpResponse::json(200, {{"userId", demoId()}, {"email", "demo@quillary.test"}}));
        faults.respondNext(QStringLiteral("GET"), QStringLiteral("/api/me/onboarding/v2/access"),
                           dev::HttpResponse::json(200, {{"userId", demoId()}, {"destination", destination}}));
        QJsonObject verification{{"userId", demoId()}, {"verificationState", state}};
        // Without a deadline the key is left out altogether, not sent as null.
        if (deadline) {
            verification.insert("deadline", *deadline);
        }
        faults.respondNext(QStringLiteral("GET"), QStringLiteral("/api/me/email-verification"),
                           dev::HttpResponse::json(200, verification));
    }
    // Uses the fixture's clock, so a test can place a deadline exactly before or after now. Errors
    // come out of runTask to the caller.
    bool evaluate() { return runTask(Gate::evaluate(client(), *m_defaults, m_clock)); }
};

TEST_F(NativeSignupSessionGateTest, SwitchOffAnswersFalseWithoutARequest)
{
    signInDemo();
    // Counted after the sign-in, so requests made by signing in do not blur the comparison.
    const int before = countRequests("GET", "/api/me/onboarding/v2");
    EXPECT_FALSE(evaluate());
    EXPECT_EQ(countRequests("GET", "/api/me/onboarding/v2"), before);
    EXPECT_EQ(Gate::storedRecord(*m_defaults), std::nullopt);
}

TEST_F(NativeSignupSessionGateTest, DecidesFromTheServiceAndStoresTheRecord)
{
    // The second argument turns the gate's switch on. With the fixture's own client the evaluation
    // answers false without asking, as in the test above.
    makeClient(false, true);
    signInDemo();
    answer("welcome", "verified", QStringLiteral("2030-01-01T00:00:00Z"));
    // Welcome without progress in the verified state is blocked, as in the decision table.
    EXPECT_TRUE(evaluate());
    auto record = Gate::storedRecord(*m_defaults);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->accountID, QUuid::fromString(demoId()));
    // A blocked verdict is stored too, as not admitted, so the offline answer agrees with the last
    // one from the service.
    EXPECT_FALSE(record->admitted);
    EXPECT_EQ(record->deadline, QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc()));

    answer("existing_account", "required");
    EXPECT_FALSE(evaluate());
    record = Gate::storedRecord(*m_defaults);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->admitted);
    // The new record replaces the old one whole; the deadline of 2030 does not linger.
    EXPECT_EQ(record->deadline, std::nullopt);
}

TEST_F(NativeSignupSessionGateTest, UnreadableDeadlineOrReminderWithoutOneFailsAndKeepsTheRecord)
{
    makeClient(false, true);
    signInDemo();
    answer("existing_account", "not_enrolled");
    // Leaves an admitted record behind, which the failing evaluations below must not touch.
    EXPECT_FALSE(evaluate());
    const auto kept = Gate::storedRecord(*m_defaults);
    ASSERT_TRUE(kept);

    struct Case {
        QString state;
        std::optional<QString> deadline;
    };
    // A reminder needs a deadline, while required without one was accepted in the test before;
    // here its deadline is present but unreadable.
    for (const Case &c : std::vector<Case>{{"reminder", std::nullopt}, {"required", QStringLiteral("next week")}}) {
        answer("verification", c.state, c.deadline);
        const auto error = expectThrow<APIError>([&] { evaluate(); });
        EXPECT_EQ(error.status(), 503) << c.state.toStdString();
        EXPECT_EQ(error.message(), QStringLiteral("Verification status unavailable."));
        // Had the verdict been stored before the deadline was checked, the verification
        // destination would have turned admitted to false.
        EXPECT_EQ(Gate::storedRecord(*m_defaults), kept);
    }
}

TEST_F(NativeSignupSessionGateTest, OutOfReachTheStoredRecordDecides)
{
    makeClient(false, true);
    signInDemo();
    // Only after the sign-in, which needs the service.
    service().stopListening();
    // No record: the connection error goes to the caller.
    try {
        evaluate();
        ADD_FAILURE() << "nothing thrown";
    } catch (const TransportError &error) {
        EXPECT_TRUE(error.isOffline());
    }
    Gate::storeRecord(*m_defaults, Gate::Record{QUuid::fromString(demoId()), std::nullopt, true});
    EXPECT_FALSE(evaluate());
    // Admitted, but the deadline passed a second ago, so the same account is now blocked.
    Gate::storeRecord(*m_defaults, Gate::Record{QUuid::fromString(demoId()), m_clock.now().addSecs(-1), true});
    EXPECT_TRUE(evaluate());
}

TEST_F(NativeSignupSessionGateTest, AnswerForAnotherAccountIsThrown)
{
    makeClient(false, true);
    signInDemo();
    // Only the access answer is replaced, with a random id that cannot match the account; the
    // other requests get the service's own answers.
    service().faults().respondNext(QStringLiteral("GET"), QStringLiteral("/api/me/onboarding/v2/access"),
                                   dev::HttpResponse::json(200, {{"userId", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                                 {"destination", "welcome"}}));
    const auto error = expectThrow<APIError>([&] { evaluate(); });
    EXPECT_EQ(error.message(), QStringLiteral("Your account changed. Please sign in again."));
    // An answer for the wrong account must not become the offline verdict of this one.
    EXPECT_EQ(Gate::storedRecord(*m_defaults), std::nullopt);
}

} // namespace
} // namespace quillary::test

namespace quillary::test {
namespace {

// Out of reach as the client counts it: a failed host lookup used to be thrown on, so a
// signed-in account without a network was sent to sign-up.
TEST(NativeSignupSessionGateDecision, OutOfReachFollowsTheClientsOfflineCodes)
{
    using Code = TransportError::Code;
    // A timeout counts as out of reach like a missing network. A bad response or a failed secure
    // connection does not, so the stored record may not stand in for it.
    const std::vector<std::pair<Code, bool>> cases = {
        {Code::notConnectedToInternet, true}, {Code::networkConnectionLost, true}, {Code::timedOut, true},
        {Code::cannotConnectToHost, true},    {Code::cannotFindHost, true},        {Code::dnsLookupFailed, true},
        {Code::badServerResponse, false},     {Code::secureConnectionFailed, false},
    };
    for (const auto &[code, outOfReach] : cases) {
        EXPECT_EQ(Gate::isOutOfReach(std::make_exception_ptr(TransportError(code))), outOfReach) << static_cast<int>(code);
    }
    // A 503 is an answer from a service that was reached, and a cancelled request says nothing
    // about the network.
    EXPECT_FALSE(Gate::isOutOfReach(std::make_exception_ptr(APIError::http(503))));
    EXPECT_FALSE(Gate::isOutOfReach(std::make_exception_ptr(CancelledError())));
}

} // namespace
} // namespace quillary::test
