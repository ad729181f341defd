/*
 * Drives the password reset model, bare and behind its sheet, against the fixture's test service,
 * so the checks cover the requests that really arrived there. The phase goes from editing through
 * sending to finished, where an outcome can be read; edit() or closing the sheet brings it back to
 * editing without one. Faults and delays have to be set on the service before the send they are
 * meant to hit. The request counts tell a send that the model held back from one that the service
 * refused.
 */
#include "app/ModelFixture.h"

#include "app/window/MacAutofillField.h"
#include "app/window/PasswordResetModel.h"
#include "app/window/PasswordResetSheet.h"
#include "app/window/SignupLoginLayout.h"

#include <QLabel>
#include <QTest>

namespace quillary::test {
namespace {

using Phase = PasswordResetModel::Phase;
using Outcome = PasswordReset::Outcome;

class PasswordResetTest : public ModelTest {
protected:
    std::unique_ptr<PasswordResetModel> makeReset(const QString &email)
    {
        return std::make_unique<PasswordResetModel>(email, PasswordResetModel::sendThrough(&client()));
    }

    // Runs one send to its end. A gtest ASSERT cannot be used in a function that returns a value,
    // so the phase check lets the test go on, and failed() fills in for a missing outcome.
    Outcome sendOnce(PasswordResetModel &reset)
    {
        runTask(reset.send());
        EXPECT_EQ(reset.phase(), Phase::finished);
        return reset.outcome().value_or(Outcome::failed());
    }
};

TEST_F(PasswordResetTest, OutcomesAgainstTheService)
{
    // The service answers alike for unknown addresses, and limits three requests per address.
    auto reset = makeReset(QStringLiteral("reader@example.com"));
    EXPECT_EQ(reset->phase(), Phase::editing);
    EXPECT_TRUE(reset->canSend());
    // A finished model can send again without edit() in between; the index printed on failure
    // names the attempt.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sendOnce(*reset), Outcome::sent()) << i;
    }
    // The fourth request for one address is the first over the limit of three.
    const Outcome limited = sendOnce(*reset);
    EXPECT_EQ(limited.kind, Outcome::Kind::rateLimited);
    ASSERT_TRUE(limited.retryAfter.has_value());
    EXPECT_TRUE(limited.message().startsWith(QStringLiteral("Too many reset requests. Try again in about")))
        << limited.message().toStdString();

    // Another address is not limited by the first one.
    reset->setEmail(QStringLiteral("other@example.com"));
    EXPECT_EQ(sendOnce(*reset), Outcome::sent());
    // Three accepted and one refused for the first address, plus one for the second, make 5. The
    // refused one counts too, so the limit is applied by the service and not by the model.
    EXPECT_EQ(countRequests("POST", "/api/auth/forgot-password"), 5);
}

TEST_F(PasswordResetTest, FailuresOfTheServiceAndTheConnection)
{
    auto reset = makeReset(QStringLiteral("reader@example.com"));
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/auth/forgot-password"), 500,
                                QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}});
    EXPECT_EQ(sendOnce(*reset).kind, Outcome::Kind::failed);

    // With nobody listening there is no HTTP answer at all, which gives the network kind, while
    // the 500 above gives failed.
    service().stopListening();
    EXPECT_EQ(sendOnce(*reset).kind, Outcome::Kind::network);
    service().resumeListening();

    // Back to editing clears the outcome.
    reset->edit();
    EXPECT_EQ(reset->phase(), Phase::editing);
    EXPECT_FALSE(reset->outcome().has_value());
}

TEST_F(PasswordResetTest, NothingIsSentWithoutAnAddressOrTwiceAtOnce)
{
    // Blanks alone count as no address: send() still completes as a task but leaves the phase
    // untouched.
    auto blank = makeReset(QStringLiteral("  "));
    EXPECT_FALSE(blank->canSend());
    runTask(blank->send());
    EXPECT_EQ(blank->phase(), Phase::editing);

    auto reset = makeReset(QStringLiteral("reader@example.com"));
    service().faults().delay(QStringLiteral("POST"), QStringLiteral("/api/auth/forgot-password"), 200);
    // A QCoro task starts at once and runs to its first suspension, so the phase is already
    // sending when send() returns. The delay of 200 ms keeps this request open while the second
    // send is tried.
    QCoro::Task<void> first = reset->send();
    EXPECT_EQ(reset->phase(), Phase::sending);
    EXPECT_FALSE(reset->canSend());
    runTask(reset->send());
    runTask(std::move(first));
    EXPECT_EQ(reset->phase(), Phase::finished);
    EXPECT_EQ(countRequests("POST", "/api/auth/forgot-password"), 1);
}

// The real request, marking when it has ended (answered, failed or given up).
QCoro::Task<void> markingTheEnd(PasswordResetModel::Send send, std::shared_ptr<bool> ended, QString email,
                                CancelToken cancel)
{
    // A destructor raises the flag on every way out of the coroutine: a normal end, an exception,
    // or the destruction of the suspended frame.
    struct Mark {
        std::shared_ptr<bool> ended;
        ~Mark() { *ended = true; }
    } mark{std::move(ended)};
    co_await send(std::move(email), std::move(cancel));
}

TEST_F(PasswordResetTest, ClosingTheSheetWhileSendingShowsNoOutcome)
{
    service().faults().delay(QStringLiteral("POST"), QStringLiteral("/api/auth/forgot-password"), 300);
    auto ended = std::make_shared<bool>(false);
    PasswordResetModel::Send real = PasswordResetModel::sendThrough(&client());
    auto *sheet = new PasswordResetSheet(new PasswordResetModel(
        QStringLiteral("reader@example.com"), [real, ended](QString email, CancelToken cancel) {
            return markingTheEnd(real, ended, std::move(email), std::move(cancel));
        }));
    // The model is still read after reject(), so closing must leave the sheet and its model alive
    // until the delete at the end.
    PasswordResetModel *reset = sheet->model();
    sheet->sendButton()->click();
    EXPECT_EQ(reset->phase(), Phase::sending);
    EXPECT_EQ(sheet->sendButton()->text(), QStringLiteral("Sending\u2026"));
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    sheet->reject();
    EXPECT_EQ(reset->phase(), Phase::editing);
    // Whatever became of the request, its end changes nothing.
    ASSERT_TRUE(waitUntil([&] { return *ended; }));
    EXPECT_EQ(reset->phase(), Phase::editing);
    EXPECT_FALSE(reset->outcome().has_value());
    delete sheet;
}

TEST_F(PasswordResetTest, SheetShowsEachOutcome)
{
    // release() gives up the test's ownership, and nothing else in the test frees the model.
    auto *sheet = new PasswordResetSheet(makeReset(QStringLiteral("reader@example.com")).release());
    EXPECT_EQ(sheet->sendButton()->text(), QStringLiteral("Send reset link"));
    sheet->emailField()->clear();
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    QTest::keyClicks(sheet->emailField(), QStringLiteral(" reader @example.com"));
    EXPECT_EQ(sheet->model()->email(), QStringLiteral("reader@example.com"));

    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/auth/forgot-password"), 429,
                                QJsonObject{{QStringLiteral("error"), QStringLiteral("rate_limited")},
                                            {QStringLiteral("retry_after_sec"), 90}});
    sheet->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->model()->phase() == Phase::finished; }));
    // 90 seconds are 1.5 minutes, and the message shows them as 2.
    EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("Too many reset requests. Try again in about 2 minutes."));
    EXPECT_EQ(sheet->sendButton()->text(), QStringLiteral("Try again"));
    // The test never shows the sheet, so isVisible() would be false in any case; isVisibleTo()
    // asks whether the button would appear along with it.
    EXPECT_TRUE(sheet->closeButton()->isVisibleTo(sheet));

    // Return in the address field sends again.
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);
    // The phase was finished before the key press too, so this wait only works if the press has
    // moved it to sending by the time keyClick() returns.
    ASSERT_TRUE(waitUntil([&] { return sheet->model()->phase() == Phase::finished; }));
    EXPECT_EQ(sheet->messageLabel()->text(), Outcome::sent().message());
    EXPECT_EQ(sheet->sendButton()->text(), QStringLiteral("Done"));
    EXPECT_FALSE(sheet->closeButton()->isVisibleTo(sheet));
    EXPECT_EQ(countRequests("POST", "/api/auth/forgot-password"), 2);
    delete sheet;
}

} // namespace
} // namespace quillary::test
