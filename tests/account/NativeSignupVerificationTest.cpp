/*
 * Checks the e-mail verification model, and the view over it, without a service or real time. A
 * fake supplies the model's operations: a test sets the status or a one-time failure, may hold the
 * answer back, starts an action and waits until the model is no longer busy. The clock moves only
 * when a test advances it, so countdown texts can be compared to the second. Since the model reads
 * the fake's status by fetching, a changed status shows only after a refresh or another operation
 * that fetches.
 */
#include "account/NativeSignupVerificationView.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "app/ui/UiShots.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

#include <QCoroSignal>
#include <QLabel>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

using Presentation = NativeSignupVerificationModel::Presentation;
using State = SignupEmailVerification::State;
// Shared by the model and the statuses below, so each answer is about the account the model asks
// for.
const QUuid kAccount = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));

// The contact has a state of its own beside the overall one, and the page depends on both:
// awaitingActivation with "unverified" leads to the send button, with "promoting" to the finish
// button.
SignupEmailVerification statusOf(State state, const QString &contactState = QStringLiteral("unverified"))
{
    SignupEmailVerification status;
    status.userId = kAccount;
    status.verificationState = state;
    status.contact = SignupEmailVerification::Contact{QStringLiteral("ada@example.com"), 4, contactState};
    return status;
}

// The verification resource as the page sees it: answers set by the test, calls recorded, and
// a latch that holds the next answer.
class FakeVerification : public QObject {
    Q_OBJECT
public:
    SignupEmailVerification status = statusOf(State::awaitingActivation);
    // Below the 30 s the model sets by itself, so by default the answer does not change the
    // countdown.
    qint64 retryAfter = 10;
    // Used up by the next answer, as is transport below: one failure is set, one call fails, and
    // the call after it succeeds again.
    std::optional<APIError> refusal;
    std::optional<TransportError> transport;
    bool holding = false;
    // Written when a call starts, before any waiting or failing, so held and refused calls are
    // counted too.
    QStringList calls;
    int finished = 0;
    // The body of each submit as it would go out, which lets a test tell verify, resume and an
    // address change apart.
    QList<QJsonObject> actions;

    // The flag falls first, so a woken call finds the latch open. The signal is queued and goes
    // out from the event loop, not inside the test's own call.
    void release()
    {
        holding = false;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT released(); }, Qt::QueuedConnection);
    }
    QCoro::Task<void> answer()
    {
        // A loop, not a single wait: if the latch was closed again before the caller woke up, it
        // keeps waiting.
        while (holding) {
            co_await qCoro(this, &FakeVerification::released);
        }
        if (refusal) {
            // Copied before the reset, as the optional is empty by the time the error is thrown.
            const APIError error = *refusal;
            refusal.reset();
            throw error;
        }
        if (transport) {
            const TransportError error = *transport;
            transport.reset();
            throw error;
        }
    }
    QCoro::Task<SignupEmailVerification> fetch(QUuid, CancelToken)
    {
        calls.append(QStringLiteral("fetch"));
        co_await answer();
        // Read after the wait, so a status changed while the call was held is the one returned.
        const SignupEmailVerification copy = status;
        co_return copy;
    }
    QCoro::Task<SignupVerificationChallenge> send(QUuid, CancelToken)
    {
        calls.append(QStringLiteral("send"));
        co_await answer();
        const SignupVerificationChallenge challenge{QUuid::createUuid(), retryAfter};
        co_return challenge;
    }
    QCoro::Task<void> submit(SignupVerificationAction action, QUuid, CancelToken)
    {
        calls.append(QStringLiteral("submit"));
        // Recorded before the answer, so a refused submit still leaves its body behind.
        actions.append(action.requestBody());
        co_await answer();
    }
    QCoro::Task<void> finish()
    {
        ++finished;
        co_return;
    }
    NativeSignupVerificationModel::Operations operations()
    {
        // The functions capture this object, so it has to outlive each model that was given them.
        return {[this](QUuid a, CancelToken c) { return fetch(a, std::move(c)); },
                [this](QUuid a, CancelToken c) { return send(a, std::move(c)); },
                [this](SignupVerificationAction x, QUuid a, CancelToken c) { return submit(std::move(x), a, std::move(c)); }};
    }

Q_SIGNALS:
    void released();
};

class VerificationPage : public ::testing::Test {
protected:
    ManualClock clock;
    FakeVerification service;
    // Declared last on purpose: the model is built from the clock and the fake, and members are
    // destroyed in reverse order, so it goes before both.
    NativeSignupVerificationModel model{kAccount, [this] { return service.finish(); }, service.operations(), clock};

    // Returns at once when nothing is running. Start the action first, then settle.
    void settle()
    {
        ASSERT_TRUE(waitUntil([this] { return !model.busy(); }));
    }
    // The first fetch brings the status; until then the model has no presentation to act on but
    // loading.
    void shown()
    {
        model.appear();
        settle();
    }
};

TEST_F(VerificationPage, CodeFilterAndTheVerifyButton)
{
    struct Case {
        QString typed;
        QString kept;
    };
    // The first row holds nine digits, of which eight are kept. The next two use Arabic-Indic and
    // full-width digits: Unicode counts them as digits, but only 0 to 9 may stay, so "45" and "7"
    // are left.
    const Case cases[] = {
        {QStringLiteral("12 34-56 78 9"), QStringLiteral("12345678")},
        {QStringLiteral("\u0661\u0662\u0663 45"), QStringLiteral("45")},
        {QStringLiteral("\uFF11\uFF12 7"), QStringLiteral("7")},
        {QStringLiteral("abc"), QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NativeSignupVerificationModel::filterCode(c.typed), c.kept) << c.typed.toStdString();
    }
    // No status was fetched here, so the button's state follows from the code's length: seven
    // digits are too few, eight are enough.
    model.setCode(QStringLiteral("1234567"));
    EXPECT_FALSE(model.verifyEnabled());
    EXPECT_DOUBLE_EQ(model.verifyOpacity(), 0.35);
    model.setCode(QStringLiteral("12345678"));
    EXPECT_TRUE(model.verifyEnabled());
    EXPECT_DOUBLE_EQ(model.verifyOpacity(), 1.0);
}

TEST_F(VerificationPage, TheSendControlCountsDownInVirtualTime)
{
    shown();
    EXPECT_EQ(model.presentation(), Presentation::awaitingCode);
    EXPECT_EQ(model.sendCaption(clock.now()), QStringLiteral("Send verification code"));
    EXPECT_TRUE(model.sendEnabled(clock.now()));

    // Keeps the request open, so the caption can be read between the start of the wait and the
    // answer.
    service.holding = true;
    model.sendCode();
    // The wait starts before the request.
    EXPECT_EQ(model.sendCaption(clock.now()), QStringLiteral("Resend in 30s"));
    EXPECT_FALSE(model.sendEnabled(clock.now()));
    service.release();
    settle();
    EXPECT_EQ(model.presentation(), Presentation::codeEntry);
    EXPECT_EQ(model.message(), QStringLiteral("Check your email for the verification code."));
    // An answer asking for 10 s keeps the 30.
    clock.advance(3000);
    // 30 s less the 3 s that passed.
    EXPECT_EQ(model.sendCaption(clock.now()), QStringLiteral("Resend in 27s"));
    // Now 3.5 s have passed and 26.5 s remain. The rest is rounded up, so the caption stays at 27
    // and zero is not shown early.
    clock.advance(500);
    EXPECT_EQ(model.sendCaption(clock.now()), QStringLiteral("Resend in 27s"));
    // 3000 + 500 + 26500 ms make the full 30 s. The control opens at exactly that moment, with the
    // wording for a repeated send.
    clock.advance(26500);
    EXPECT_EQ(model.sendCaption(clock.now()), QStringLiteral("Resend code"));
    EXPECT_TRUE(model.sendEnabled(clock.now()));

    // One asking for 90 s extends it.
    service.retryAfter = 90;
    model.sendCode();
    settle();
    // The later of the two ends wins: 90 s beats 30 s here, just as 30 s beat 10 s before.
    EXPECT_EQ(model.sendCaption(clock.now()), QStringLiteral("Resend in 90s"));

    // A failed send keeps the 30 s of its start.
    clock.advance(90000);
    // A failed request brings no wait of its own, so the 90 still set in the fake must not show up
    // in the caption.
    service.refusal = APIError::http(500);
    model.sendCode();
    settle();
    EXPECT_EQ(model.sendCaption(clock.now()), QStringLiteral("Resend in 30s"));
}

// Goes through the operations in one sitting, so each part starts from what the one before left;
// the finished count runs on from 0 to 1 to 2.
TEST_F(VerificationPage, OperationsAndWhatTheyEndWith)
{
    shown();
    model.sendCode();
    settle();

    // A code the service takes while the status is not yet verified.
    model.setCode(QStringLiteral("12345678"));
    // Submits the code and then looks at the status again. An accepted code is not enough: the
    // status decides whether the flow goes on.
    model.verifyCode();
    settle();
    EXPECT_EQ(service.actions.last().value(QStringLiteral("action")).toString(), QStringLiteral("verify"));
    EXPECT_EQ(model.message(), QStringLiteral("Verification is still being confirmed."));
    // An accepted code is spent, so the field is emptied although the account is not verified yet.
    EXPECT_TRUE(model.code().isEmpty());
    EXPECT_EQ(service.finished, 0);

    // Verified: the flow goes on.
    service.status = statusOf(State::verified, QStringLiteral("verified"));
    model.setCode(QStringLiteral("87654321"));
    model.verifyCode();
    settle();
    EXPECT_EQ(service.finished, 1);
    EXPECT_EQ(model.message(), std::nullopt);

    // Promoting: only "Finish verification", which resumes.
    service.status = statusOf(State::awaitingActivation, QStringLiteral("promoting"));
    // The fake's new status is unknown to the model until it fetches.
    model.refreshStatus();
    settle();
    EXPECT_EQ(model.presentation(), Presentation::promoting);
    model.finishVerification();
    settle();
    EXPECT_EQ(service.actions.last().value(QStringLiteral("action")).toString(), QStringLiteral("resume"));
    // The status still says promoting after the resume, so the outcome is the same waiting text as
    // for the code.
    EXPECT_EQ(model.message(), QStringLiteral("Verification is still being confirmed."));

    // Correcting: needs an "@", keeps no spaces, clears the challenge and keeps the countdown.
    service.status = statusOf(State::awaitingActivation);
    model.refreshStatus();
    settle();
    model.sendCode();
    settle();
    // Kept for comparison: a new address must not be a way around the wait for the next code.
    const QDateTime retryAt = model.retryAt();
    model.startCorrecting();
    EXPECT_EQ(model.presentation(), Presentation::correcting);
    EXPECT_EQ(model.email(), QStringLiteral("ada@example.com"));
    // One space inside and one at the end; both must go, while the missing "@" keeps the update
    // disabled.
    model.setEmail(QStringLiteral("new mail.example.com "));
    EXPECT_EQ(model.email(), QStringLiteral("newmail.example.com"));
    EXPECT_FALSE(model.updateEnabled());
    model.setEmail(QStringLiteral("new@example.com"));
    model.updateEmail();
    settle();
    EXPECT_EQ(service.actions.last().value(QStringLiteral("email")).toString(), QStringLiteral("new@example.com"));
    // Back at awaitingCode, not codeEntry, because a code sent to the old address is of no use for
    // the new one.
    EXPECT_EQ(model.presentation(), Presentation::awaitingCode);
    EXPECT_EQ(model.message(), QStringLiteral("Email updated. Send a new verification code."));
    EXPECT_EQ(model.retryAt(), retryAt);

    // Not enrolled at all: the flow goes on at once.
    service.status = statusOf(State::notEnrolled);
    model.refreshStatus();
    settle();
    // The second finish of this test; the first came from the verified status.
    EXPECT_EQ(service.finished, 2);
}

TEST_F(VerificationPage, FailureTextsAndCancellation)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString text;
    };
    // Only 429 and 409 have a text of their own. The 409 carries a message from the service, and
    // the page must show its fixed sentence in place of it.
    const std::vector<Case> cases = {
        {"429", [this] { service.refusal = APIError::http(429); }, QStringLiteral("Please wait before trying again.")},
        {"409", [this] { service.refusal = APIError::http(409, QStringLiteral("Your account changed.")); },
         QStringLiteral("That email is already linked or your account changed. Check the email and try again.")},
        {"offline", [this] { service.transport = TransportError(TransportError::Code::notConnectedToInternet); },
         QStringLiteral("Couldn\u2019t finish verification. Check your code or try again.")},
        {"500", [this] { service.refusal = APIError::http(500); },
         QStringLiteral("Couldn\u2019t finish verification. Check your code or try again.")},
    };
    for (const Case &c : cases) {
        c.arrange();
        // A refresh is the simplest operation to fail. The failure is used up by it, so the cases
        // do not affect each other.
        model.refreshStatus();
        settle();
        EXPECT_EQ(model.message(), c.text) << c.name;
    }
    // A first status that fails leaves "Try again".
    NativeSignupVerificationModel fresh{kAccount, [this] { return service.finish(); }, service.operations(), clock};
    service.refusal = APIError::http(500);
    // The latch is checked before the refusal, so the failure comes only on release and loading
    // can be seen first.
    service.holding = true;
    fresh.appear();
    EXPECT_EQ(fresh.presentation(), Presentation::loading);
    service.release();
    ASSERT_TRUE(waitUntil([&] { return !fresh.busy(); }));
    EXPECT_EQ(fresh.presentation(), Presentation::retry);

    // Leaving mid-operation cancels it and forgets the code; no text follows.
    model.setCode(QStringLiteral("1234"));
    service.holding = true;
    model.refreshStatus();
    // Taken after the first refresh, whose call is already recorded though still held; the second
    // refresh must add nothing to it.
    const int fetches = static_cast<int>(service.calls.count(QStringLiteral("fetch")));
    model.refreshStatus(); // busy: dropped
    EXPECT_EQ(service.calls.count(QStringLiteral("fetch")), fetches);
    // The code is gone at once, without waiting for the held fetch to end.
    model.disappear();
    EXPECT_TRUE(model.code().isEmpty());
    service.release();
    settle();
    // The text of the last failing case is gone as well, so an empty message here covers both old
    // and late ones.
    EXPECT_EQ(model.message(), std::nullopt);
}

// Repeats the states on the real widgets, with a model of the view's own. The clock stands still
// throughout, so the caption after sending is exactly 30 s.
TEST_F(VerificationPage, EachPresentationOnScreen)
{
    auto *pageModel = new NativeSignupVerificationModel(kAccount, [this] { return service.finish(); },
                                                        service.operations(), clock);
    int signOuts = 0;
    NativeSignupVerificationView view(pageModel, [&] { ++signOuts; }, clock);
    view.resize(900, 760);
    // Must come before show(), which starts the first fetch; otherwise the spinner could be gone
    // before it is checked.
    service.holding = true;
    view.show();
    EXPECT_TRUE(view.spinner()->isVisible());
    saveUiShot(view.grab().toImage(), QStringLiteral("verification-loading.png"));
    // Signing out is closed while the fetch runs. After the last failure below it has to work
    // again.
    EXPECT_FALSE(view.signOutButton()->isEnabled());
    service.release();
    ASSERT_TRUE(waitUntil([&] { return !pageModel->busy(); }));
    EXPECT_TRUE(view.sendButton()->isVisible());
    EXPECT_EQ(view.sendButton()->text(), QStringLiteral("Send verification code"));
    EXPECT_FALSE(view.codeField()->isVisible());
    EXPECT_EQ(view.claimedEmail()->text(), QStringLiteral("ada@example.com"));

    view.sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !pageModel->busy(); }));
    EXPECT_TRUE(view.codeField()->isVisible());
    EXPECT_EQ(view.sendButton()->text(), QStringLiteral("Resend in 30s"));
    EXPECT_FALSE(view.sendButton()->isEnabled());
    view.codeField()->setFocus();
    // Typed as keys so that the text passes through the field's filter: the space is dropped,
    // seven digits stay and the button remains disabled.
    QTest::keyClicks(view.codeField(), QStringLiteral("1234 567"));
    EXPECT_EQ(view.codeField()->text(), QStringLiteral("1234567"));
    EXPECT_FALSE(view.verifyButton()->isEnabled());
    EXPECT_DOUBLE_EQ(view.verifyButton()->opacity(), 0.35);
    saveUiShot(view.grab().toImage(), QStringLiteral("verification-code-entry.png"));

    view.changeEmailButton()->click();
    EXPECT_TRUE(view.emailField()->isVisible());
    EXPECT_FALSE(view.sendButton()->isVisible());
    saveUiShot(view.grab().toImage(), QStringLiteral("verification-correcting.png"));
    // Leaves the correction before the status changes, so the next page comes from the status
    // alone.
    view.cancelButton()->click();

    service.status = statusOf(State::awaitingActivation, QStringLiteral("promoting"));
    pageModel->refreshStatus();
    ASSERT_TRUE(waitUntil([&] { return !pageModel->busy(); }));
    EXPECT_TRUE(view.finishButton()->isVisible());
    EXPECT_FALSE(view.sendButton()->isVisible());
    // An address being promoted can no longer be changed or sent a code; finishing is what is
    // left.
    EXPECT_FALSE(view.changeEmailButton()->isVisible());
    saveUiShot(view.grab().toImage(), QStringLiteral("verification-promoting.png"));

    service.refusal = APIError::http(500);
    pageModel->refreshStatus();
    ASSERT_TRUE(waitUntil([&] { return !pageModel->busy(); }));
    EXPECT_TRUE(view.messageLabel()->isVisible());
    // The message and a working sign-out are expected together: a failure must still leave the
    // user a way out.
    view.signOutButton()->click();
    EXPECT_EQ(signOuts, 1);
}

} // namespace
} // namespace quillary::test

#include "NativeSignupVerificationTest.moc"
