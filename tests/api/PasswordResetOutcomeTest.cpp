/*
 * Checks how the result of a password reset request is sorted into an outcome, which failures are
 * reported to diagnostics and what text the user sees. A result is passed as an exception pointer,
 * and a null pointer means that the request succeeded. Refusals by the service share the outcome
 * of a success, which is why that outcome's text speaks of an account only conditionally.
 */
#include "api/APIError.h"
#include "api/PasswordReset.h"
#include "api/TransportError.h"
#include "platform/QuillaryError.h"

#include "support/RecordingDiagnostics.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillary;
using PasswordReset::Outcome;

namespace {

// The pointer stores a copy of the static type E, so callers pass the concrete error type. This
// lets a table row hold an error without a throw and catch.
template <typename E>
std::exception_ptr error(E e)
{
    return std::make_exception_ptr(std::move(e));
}

} // namespace

TEST(PasswordResetOutcome, ClassifiesEveryResultOfTheRequest)
{
    // An empty expected value means there is no outcome at all, which is the case for a cancelled
    // request.
    struct Row {
        const char *name;
        std::exception_ptr error;
        std::optional<Outcome> expected;
    };
    const QList<Row> rows{
        {"success", nullptr, Outcome::sent()},
        {"rate limit with seconds", error(APIError::rateLimited(90)), Outcome::rateLimited(90)},
        {"rate limit without seconds", error(APIError::rateLimited(std::nullopt)), Outcome::rateLimited(std::nullopt)},
        // Refusals must not tell whether an account exists.
        {"400 refusal", error(APIError::http(400, QStringLiteral("bad_request"))), Outcome::sent()},
        {"404 unknown address", error(APIError::http(404)), Outcome::sent()},
        {"422 refusal", error(APIError::http(422, QStringLiteral("invalid_email"))), Outcome::sent()},
        {"401", error(APIError::unauthorized()), Outcome::sent()},
        {"429 that is no rate limit", error(APIError::http(429, QStringLiteral("slow_down"))), Outcome::sent()},
        // Failures of the service are not a sent link.
        {"500", error(APIError::http(500)), Outcome::failed()},
        {"503 with a message", error(APIError::http(503, QStringLiteral("Mailer down"))), Outcome::failed()},
        {"answer that is not HTTP", error(APIError::http(0)), Outcome::failed()},
        {"redirect left unfollowed", error(APIError::http(302)), Outcome::failed()},
        {"no URL", error(APIError::badURL()), Outcome::failed()},
        {"undecodable", error(DecodeError(QStringLiteral("x"))), Outcome::failed()},
        {"something else", error(std::runtime_error("boom")), Outcome::failed()},
        {"no connection", error(TransportError(TransportError::Code::notConnectedToInternet)), Outcome::network()},
        {"host not found", error(TransportError(TransportError::Code::cannotFindHost)), Outcome::network()},
        {"timed out", error(TransportError(TransportError::Code::timedOut)), Outcome::network()},
        {"cancelled", error(CancelledError()), std::nullopt},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(PasswordReset::outcome(row.error), row.expected) << row.name;
    }
}

TEST(PasswordResetOutcome, OnlyFailuresOfNoKnownKindAreReported)
{
    // The recorder collects names across calls, so one check after three known failures covers all
    // three, and the last check proves that exactly one more event was added.
    const auto recorder = test::RecordingDiagnostics::startRecording();
    PasswordReset::outcome(error(APIError::http(500)));
    PasswordReset::outcome(error(TransportError(TransportError::Code::timedOut)));
    PasswordReset::outcome(error(CancelledError()));
    EXPECT_TRUE(recorder->names().isEmpty());
    PasswordReset::outcome(error(std::runtime_error("boom")));
    EXPECT_EQ(recorder->names(), QStringList{QStringLiteral("api.password_reset.unexpected_failure")});
    // The checks above are EXPECT, not ASSERT, so a failed one still lets the test reach this line
    // and end the recording.
    test::RecordingDiagnostics::stopRecording();
}

TEST(PasswordResetOutcome, MessagesOfEveryOutcome)
{
    const QString sent = QStringLiteral("If an account exists for that email, we sent a link to reset your password. Open it on "
                                        "this device or any browser, then come back and sign in.");
    const QString soon = QStringLiteral("Too many reset requests. Try again in a little while.");
    // Seconds are rounded up to whole minutes: 60 gives 1, 61 and 90 give 2, 600 gives 10.
    // Rounding down would invite a retry too early. A missing, zero or negative wait gets the text
    // without a number, and a single minute uses the singular.
    const QList<std::pair<Outcome, QString>> rows{
        {Outcome::sent(), sent},
        {Outcome::network(), QString::fromUtf8("Couldn\u2019t reach Quillary. Check your connection and try again.")},
        {Outcome::failed(), QString::fromUtf8("Couldn\u2019t send the reset link. Please try again.")},
        {Outcome::rateLimited(std::nullopt), soon},
        {Outcome::rateLimited(0), soon},
        {Outcome::rateLimited(-5), soon},
        {Outcome::rateLimited(1), QStringLiteral("Too many reset requests. Try again in about 1 minute.")},
        {Outcome::rateLimited(60), QStringLiteral("Too many reset requests. Try again in about 1 minute.")},
        {Outcome::rateLimited(61), QStringLiteral("Too many reset requests. Try again in about 2 minutes.")},
        {Outcome::rateLimited(90), QStringLiteral("Too many reset requests. Try again in about 2 minutes.")},
        {Outcome::rateLimited(600), QStringLiteral("Too many reset requests. Try again in about 10 minutes.")},
    };
    for (const auto &[outcome, text] : rows) {
        // The -1 is only a label in the failure output for outcomes that carry no wait.
        EXPECT_EQ(outcome.message(), text) << outcome.retryAfter.value_or(-1);
    }
}
