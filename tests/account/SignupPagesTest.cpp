/*
 * Works the sign-up pages as a user would, with clicks and typed keys, and checks the outcome in
 * the views, the models, the draft and the requests that reached the service. The usual path is to
 * build a view, answer the bot check through the fake's report, submit, wait until the model is
 * idle, and then read the state. That order matters: a submit before the check is ready sends
 * nothing, and an attempt that reaches the service uses the check up, so the next one needs a new
 * report. The resend countdown follows m_clock, which the tests advance by hand.
 */
#include "account/NativeSignupAccountView.h"
#include "account/NativeSignupChallengeView.h"
#include "account/NativeSignupEmailView.h"
#include "account/NativeSignupPageState.h"
#include "account/SignupGoodPlacePage.h"
#include "account/SignupKit.h"
#include "account/SignupPageBuilders.h"
#include "SignupPagesFixture.h"

#include "app/ModelFixture.h"
#include "app/model/NativeSignupCoordinator.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "app/ui/UiShots.h"
#include "api/MeUsage.h"
#include "devservice/DevService.h"
#include "media/WebPageFactory.h"
#include "support/OwnXServer.h"

#include <QFile>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

namespace quillary::test {
namespace {

using Role = OnboardingProgress::Role;
using Goal = OnboardingProgressV2::Goal;

TEST(SignupGoodPlacePhrases, FollowRolesAndGoals)
{
    struct ExampleCase {
        QList<Role> roles;
        const char *example;
    };
    // The roles have a fixed precedence: student gives the lecture, then professional the meeting
    // recording, then builder the interview, and what is left, the empty list included, gives the
    // video. The order within the list does not matter: in the third row professional comes first
    // and student still wins.
    const std::vector<ExampleCase> examples = {
        {{Role::learner, Role::student}, "a lecture"},
        {{Role::builder, Role::professional}, "a meeting recording"},
        {{Role::professional, Role::student}, "a lecture"},
        {{Role::builder}, "an interview or article"},
        {{Role::learner, Role::builder}, "an interview or article"},
        {{Role::learner}, "a video you\u2019ve been meaning to watch"},
        {{}, "a video you\u2019ve been meaning to watch"},
    };
    for (const ExampleCase &c : examples) {
        EXPECT_EQ(SignupGoodPlacePage::startExample(c.roles), QString::fromUtf8(c.example)) << c.example;
    }
    struct PromptCase {
        QList<Goal> goals;
        const char *prompt;
    };
    // Create alone changes the prompt, wherever it stands in the list. Learn, hobby and present
    // together give the same default as no goals.
    const std::vector<PromptCase> prompts = {
        {{Goal::learn, Goal::create}, "Help me develop an idea from this."},
        {{Goal::create}, "Help me develop an idea from this."},
        {{Goal::learn, Goal::hobby, Goal::present}, "What should I take away from this?"},
        {{}, "What should I take away from this?"},
    };
    for (const PromptCase &c : prompts) {
        EXPECT_EQ(SignupGoodPlacePage::startPrompt(c.goals), QString::fromUtf8(c.prompt)) << c.prompt;
    }
}

TEST_F(SignupPages, GoodPlacePageFollowsTheDraftAndMovesThroughTheRunner)
{
    auto coordinator = coordinatorV2();
    // The name is left empty here, which is what makes the first press of the primary button fail
    // further down.
    setStep(*coordinator, OnboardingProgressV2::Step::personal, QString());
    NativeSignupPageState state([&] { return coordinator->busy(); });
    SignupGoodPlacePage page(*coordinator, state);
    page.resize(900, 900);
    page.show();

    // No roles are chosen yet, so the default example shows.
    EXPECT_TRUE(page.sentence()->text().startsWith(QStringLiteral("Start with a video you\u2019ve been meaning to watch.")));
    NativeSignupDraftV2 draft = coordinator->draft();
    draft.progress.roles = {Role::learner, Role::student};
    draft.progress.goals = {Goal::create};
    // The page is already on screen, so the new sentence and prompt must reach it through this
    // change alone, without the page being built again.
    coordinator->setDraft(draft);
    EXPECT_TRUE(page.sentence()->text().startsWith(QStringLiteral("Start with a lecture. ")));
    EXPECT_EQ(page.promptDetail()->text(), QStringLiteral("\u201CHelp me develop an idea from this.\u201D"));
    saveUiShot(page.grab().toImage(), QStringLiteral("signup-good-place.png"));
    // The three steps' titles and details start on one line, whatever the width of their numbers.
    QList<int> starts;
    // Labels are found by their exact text. Their positions are mapped to the page, because x
    // values relative to different parents could not be compared.
    for (QLabel *label : page.findChildren<QLabel *>()) {
        for (const char *text : {"Bring one thing.", "Find its value.", "Make it your own.", "A link, a file, or a recording."}) {
            if (label->text() == QString::fromUtf8(text)) {
                starts.append(label->mapTo(&page, QPoint()).x());
            }
        }
    }
    starts.append(page.promptDetail()->mapTo(&page, QPoint()).x());
    // Three titles, one fixed detail and the prompt's detail make five. A reworded label would not
    // be found, and this catches that before the positions are compared.
    ASSERT_EQ(starts.size(), 5);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), starts.first()), 5) << starts.first() << " " << starts.last();

    // Without a name the coordinator refuses the account step: the runner's own text shows.
    QTest::mouseClick(page.primary(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !state.working(); }));
    EXPECT_EQ(state.message(), QString::fromUtf8(NativeSignupPageState::kStepFailedText));
    EXPECT_EQ(coordinator->draft().progress.step, OnboardingProgressV2::Step::personal);

    setStep(*coordinator, OnboardingProgressV2::Step::personal, QStringLiteral("Ada"));
    QTest::mouseClick(page.primary(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !state.working(); }));
    // A run that succeeds also clears the message left by the refused one.
    EXPECT_EQ(state.message(), std::nullopt);
    EXPECT_EQ(coordinator->draft().progress.step, OnboardingProgressV2::Step::account);
    EXPECT_EQ(page.primary()->text(), QStringLiteral("Start now"));
}

TEST_F(SignupEmailStep, FiltersTheCodeAndCapsTheAddress)
{
    struct Case {
        const char *typed;
        const char *kept;
    };
    // Keeps ASCII digits and at most ten of them: twelve typed digits end after the tenth. The cap
    // lies above the six digits of a real code, so a longer paste is not cut down to something
    // that looks valid.
    const std::vector<Case> cases = {
        {"12 34-56", "123456"},
        {"123456789012", "1234567890"},
        {"1a2b3\u0663 4\uFF15", "1234"}, // Arabic-Indic and full-width digits are not ASCII
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NativeSignupEmailModel::filterCode(QString::fromUtf8(c.typed)), QString::fromUtf8(c.kept)) << c.typed;
    }

    FakeChallenge challenge;
    NativeSignupEmailView view(makeModel(), m_clock, challenge.factory());
    view.show();
    NativeSignupEmailModel &model = *view.model();
    // Typed into the real field: whitespace never lands, 300 characters keep the first 254.
    view.emailField()->setFocus();
    QTest::keyClicks(view.emailField(), QStringLiteral("a da@ex ample.com"));
    EXPECT_EQ(m_draft.email, QStringLiteral("ada@example.com"));
    // Typing alone already saves the draft, before anything is sent.
    EXPECT_GT(persisted, 0);
    // Set on the model and not typed, so it is the model that is shown to hold the limit of 254,
    // whatever the field does.
    model.setEmail(QString(300, QLatin1Char('x')));
    EXPECT_EQ(m_draft.email, QString(254, QLatin1Char('x')));
    persistFails = true;
    model.setEmail(QStringLiteral("ada@example.com"));
    EXPECT_EQ(model.message(), QString::fromUtf8(NativeSignupEmailModel::kSaveFailedText));
    // The failed save costs a message and not the input: the draft in memory still takes the new
    // address.
    EXPECT_EQ(m_draft.email, QStringLiteral("ada@example.com"));
}

TEST_F(SignupEmailStep, SendsWithTheCheckVerifiesAndCountsDownInVirtualTime)
{
    FakeChallenge challenge;
    NativeSignupEmailView view(makeModel(), m_clock, challenge.factory());
    view.resize(900, 900);
    view.show();
    NativeSignupEmailModel &model = *view.model();
    model.setEmail(QStringLiteral("Ada@Example.com"));
    saveUiShot(view.grab().toImage(), QStringLiteral("signup-email-no-check.png"));

    // Nothing goes out before the check reports ready.
    EXPECT_FALSE(view.primary()->isEnabled());
    EXPECT_TRUE(view.retryButton()->isVisible());
    // Called on the model, past the disabled button, because the model has to refuse by itself.
    model.sendCode();
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(countRequests("POST", "/api/auth/signup-email"), 0);

    challenge.report(true, passedChallenge());
    EXPECT_TRUE(view.primary()->isEnabled());
    EXPECT_FALSE(view.retryButton()->isVisible());
    // Read before the click, since the end of the send asks for another check and raises the
    // count.
    const int checksBefore = challenge.made;
    QTest::mouseClick(view.primary(), Qt::LeftButton);
    // Read straight after the click, so the waiting text must be set by the click itself and not
    // by the service's answer.
    EXPECT_EQ(view.primary()->text(), QStringLiteral("Please wait\u2026"));
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    // The address was entered with capitals; once sent, the draft holds it in lower case.
    EXPECT_EQ(m_draft.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(m_draft.stage, NativeSignupDraft::Stage::code);
    EXPECT_EQ(model.message(), QString::fromUtf8(NativeSignupEmailModel::kCodeSentText));
    EXPECT_EQ(challenge.made, checksBefore + 1); // a fresh check for the next send
    EXPECT_FALSE(model.challengeReady());
    EXPECT_EQ(view.headline()->text(), QStringLiteral("Check your email"));
    EXPECT_EQ(view.resendButton()->text(), QStringLiteral("Resend in 60s"));
    EXPECT_FALSE(view.resendButton()->isEnabled());
    saveUiShot(view.grab().toImage(), QStringLiteral("signup-email-code.png"));

    // The row redraws every second of the clock; at 0 it offers another code once checked.
    m_clock.advance(1000);
    EXPECT_EQ(view.resendButton()->text(), QStringLiteral("Resend in 59s"));
    // 59500 ms have now passed, so 500 ms remain, and the row rounds them up to 1s. It therefore
    // does not show 0s while a resend is still held back; the last 500 ms bring the offer.
    m_clock.advance(58500);
    EXPECT_EQ(view.resendButton()->text(), QStringLiteral("Resend in 1s"));
    m_clock.advance(500);
    EXPECT_EQ(view.resendButton()->text(), QStringLiteral("Send another code"));
    // The countdown is over, but the check made after the first send has not reported yet, and the
    // button needs both.
    EXPECT_FALSE(view.resendButton()->isEnabled());
    challenge.report(true, passedChallenge());
    EXPECT_TRUE(view.resendButton()->isEnabled());

    // Five digits do nothing; a wrong code shows the service's text and clears the field.
    model.setCode(QStringLiteral("12345"));
    EXPECT_FALSE(view.primary()->isEnabled());
    model.verifyCode();
    EXPECT_FALSE(model.busy());
    const QString code = lastCode();
    ASSERT_EQ(code.size(), 6);
    // Picks a code sure to differ from the real one: six zeros, or six ones if the service
    // happened to send zeros.
    const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    model.setCode(wrong);
    model.verifyCode();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.message(), QStringLiteral("That code is not right. Check it or send a new one."));
    EXPECT_EQ(model.code(), QString());
    EXPECT_EQ(verified, 0);

    // The separator is typed in the middle of the code and filtered out, so exactly the six digits
    // reach the model.
    QTest::keyClicks(view.codeField(), code.left(3) + QStringLiteral(" - ") + code.mid(3));
    EXPECT_EQ(model.code(), code);
    QTest::keyClick(view.codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    // The text about the wrong code is gone after the right one.
    EXPECT_EQ(model.message(), std::nullopt);
    EXPECT_EQ(verified, 1);
}

TEST_F(SignupEmailStep, FailuresChangeOfAddressAndLeaving)
{
    FakeChallenge challenge;
    // Held by pointer so that the test can destroy the view while a request runs. From that moment
    // the model pointer must not be used, and it is not.
    auto view = std::make_unique<NativeSignupEmailView>(makeModel(), m_clock, challenge.factory());
    NativeSignupEmailModel *model = view->model();
    model->setEmail(QStringLiteral("ada@example.com"));

    // A refused send keeps the e-mail phase, shows the service's text, and wants a new check.
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/auth/signup-email"), 429,
                                QJsonObject{{QStringLiteral("error"), QStringLiteral("rate_limited")},
                                            {QStringLiteral("message"), QStringLiteral("Too many codes requested.")}});
    challenge.report(true, passedChallenge());
    // A check is known by its ID, so a different ID after the refusal shows that the model
    // replaced the check and did not merely mark it as not ready.
    const QUuid firstCheck = model->challengeID();
    model->submit();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    EXPECT_EQ(model->message(), QStringLiteral("Too many codes requested."));
    // The stage stays what it was before the send; it has not moved even to email.
    EXPECT_EQ(m_draft.stage, NativeSignupDraft::Stage::introduction);
    EXPECT_NE(model->challengeID(), firstCheck);
    EXPECT_FALSE(model->challengeReady());

    // A send whose save fails still moves on to the code, with the save's text.
    challenge.report(true, passedChallenge());
    persistFails = true;
    model->submit();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    EXPECT_EQ(m_draft.stage, NativeSignupDraft::Stage::code);
    // The exception's own text shows here, unlike a failed save while typing, which gives the
    // model's fixed text. The code has already gone out by then, so staying on the address would
    // leave the user with a code and no place to enter it.
    EXPECT_EQ(model->message(), QStringLiteral("disk full"));
    persistFails = false;

    // "Change email" within the minute: "Continue" is on with a ready check but sends nothing.
    model->changeEmail();
    EXPECT_EQ(m_draft.stage, NativeSignupDraft::Stage::email);
    challenge.report(true, passedChallenge());
    // The button depends on the address and the check, not on the countdown; it is submit that
    // holds the send back.
    EXPECT_TRUE(view->primary()->isEnabled());
    const int sends = countRequests("POST", "/api/auth/signup-email");
    model->submit();
    EXPECT_FALSE(model->busy());
    // The clock has not moved since the accepted send, so 60000 ms end the wait exactly. The check
    // reported above is still good, because the submit that was held back did not use it up.
    m_clock.advance(60000);
    model->submit();
    EXPECT_TRUE(model->busy());

    // Leaving while the request runs leaves no message and no busy state, even after its answer.
    view.reset();
    // A later round trip lets whatever the cancelled request still does come back first.
    runTask(client().sendSignupEmail(QStringLiteral("other@example.com"), QStringLiteral("Other"), passedChallenge()));
    // At most two more than before: the request cut off by leaving, which may or may not have
    // arrived, and the one sent directly above.
    EXPECT_LE(countRequests("POST", "/api/auth/signup-email"), sends + 2);
    // An answer that still had an effect would have moved the stage on to code.
    EXPECT_EQ(m_draft.stage, NativeSignupDraft::Stage::email);
    EXPECT_EQ(m_draft.email, QStringLiteral("ada@example.com"));
}

TEST_F(SignupEmailStep, TheFirstFlowsStepSavesTheCoordinatorsDraftAndLinksTheAccountAfterTheCode)
{
    FakeChallenge challenge;
    // The builder takes its check from an application-wide setting, so the fake is put there just
    // for the build. Restoring the old value right afterwards keeps later tests from calling a
    // factory that points at this test's local fake.
    const SignupChallengeFactory installed = installedSignupChallenge();
    installedSignupChallenge() = challenge.factory();
    const QString file = m_dir.filePath(QStringLiteral("Signup/draft.json"));
    NativeSignupCoordinator coordinator(NativeSignupDraftStore(file), std::nullopt,
                                        NativeSignupCoordinator::Operations::through(client()), m_clock);
    NativeSignupDraft draft = coordinator.draft();
    draft.progress.name = QStringLiteral("Ada");
    draft.stage = NativeSignupDraft::Stage::email;
    coordinator.setDraft(draft);
    std::unique_ptr<QWidget> page(SignupPageBuilders::emailStep(client(), m_clock, coordinator, nullptr));
    installedSignupChallenge() = installed;
    auto *view = qobject_cast<NativeSignupEmailView *>(page.get());
    ASSERT_NE(view, nullptr);
    view->show();

    QTest::keyClicks(view->emailField(), QStringLiteral("Ada@example.com"));
    // A second store on the same file, so what is read below is what reached the disk and not the
    // coordinator's memory.
    const NativeSignupDraftStore store(file);
    ASSERT_TRUE(store.loadForResume(m_clock.now()).has_value());
    // The capital is still there: the address is put in lower case by the send, not by typing.
    EXPECT_EQ(store.loadForResume(m_clock.now())->email, QStringLiteral("Ada@example.com"));

    challenge.report(true, passedChallenge());
    QTest::keyClick(view->emailField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !view->model()->busy(); }));
    EXPECT_EQ(store.loadForResume(m_clock.now())->stage, NativeSignupDraft::Stage::code);
    QTest::keyClicks(view->codeField(), lastCode());
    QTest::mouseClick(view->primary(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view->model()->busy(); }));
    EXPECT_EQ(view->model()->message(), std::nullopt);
    // The page came from the builder, so the real linking runs here, where the fixture's own model
    // only counts accepted codes.
    EXPECT_TRUE(coordinator.draft().accountID.has_value());
}

// While the check has not reported ready, "Continue" cannot send and is drawn so, with an
// address typed or not; a ready check with an address draws it at full strength.
TEST_F(SignupEmailStep, ContinueIsDimmedUntilTheCheckIsReady)
{
    FakeChallenge challenge;
    auto view = std::make_unique<NativeSignupEmailView>(makeModel(), m_clock, challenge.factory());
    view->resize(900, 900);
    view->show();
    struct Case {
        const char *email;
        bool ready;
        bool enabled;
    };
    const Case cases[] = {
        {"", false, false},
        {"ada@example.com", false, false},
        {"", true, false},
        {"ada@example.com", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.email) + (c.ready ? " ready" : " not ready"));
        view->emailField()->clear();
        QTest::keyClicks(view->emailField(), QString::fromUtf8(c.email));
        // clear() does not emit textEdited, and typing an empty string sends no keys, so the rows
        // without an address hand the field's text to the model directly.
        view->model()->setEmail(view->emailField()->text());
        // A verdict is reported in each row, so readiness left over from the row before cannot
        // decide the result.
        challenge.report(c.ready, c.ready ? std::optional<QString>(QStringLiteral("t")) : std::nullopt);
        EXPECT_EQ(view->primary()->isEnabled(), c.enabled);
        EXPECT_EQ(view->primary()->opacity(), c.enabled ? 1.0 : kDisabledPrimaryOpacity);
    }
    // Not ready, with an address: a click sends nothing.
    challenge.report(false, std::nullopt);
    const int sends = countRequests("POST", "/api/auth/signup-email");
    QTest::mouseClick(view->primary(), Qt::LeftButton);
    // Return in the field is a second way to submit that does not pass through the disabled
    // button.
    QTest::keyClick(view->emailField(), Qt::Key_Return);
    // Gives a request queued by the click or the key the chance to run before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(countRequests("POST", "/api/auth/signup-email"), sends);
    EXPECT_FALSE(view->model()->busy());
}

TEST_F(SignupAccountStep, CanSubmitNeedsAnAddressEightCharactersAndAToken)
{
    auto coordinator = coordinatorV2();
    FakeChallenge challenge;
    std::unique_ptr<NativeSignupAccountView> view(makeView(*coordinator, challenge));
    NativeSignupAccountModel &model = *view->model();
    struct Case {
        const char *email;
        const char *password;
        // The check's verdict: passed with a token, no check needed (ready, no token), failed.
        enum { passed, notRequired, failed } check;
        bool canSubmit;
    };
    // An address passes with something before an @, as "a@" does, and a password needs eight
    // characters as a reader counts them. Eight accented letters pass although they take 16 bytes
    // in UTF-8, while seven letters with combining accents fail. The check must be ready, but its
    // token may be missing.
    const std::vector<Case> cases = {
        {"a@", "abcdefgh", Case::passed, true},
        {"a@", "abcdefg", Case::passed, false},
        {"a", "abcdefgh", Case::passed, false},
        {"a@", "abcdefgh", Case::failed, false},
        {"a@", "abcdefgh", Case::notRequired, true}, // goes on with an empty token
        {"a@", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", Case::passed, true},
        {"a@", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", Case::passed, false}, // 7 characters, 14 units
    };
    for (const Case &c : cases) {
        model.setEmail(QString::fromUtf8(c.email));
        model.setPassword(QString::fromUtf8(c.password));
        // The two arguments are separate answers: ready, and the token. Passed gives both,
        // notRequired gives ready without a token, and failed gives neither.
        challenge.report(c.check != Case::failed,
                         c.check == Case::passed ? std::optional<QString>(QStringLiteral("t")) : std::nullopt);
        EXPECT_EQ(model.canSubmit(), c.canSubmit) << c.email << " " << c.password;
        EXPECT_EQ(view->primary()->isEnabled(), c.canSubmit);
        EXPECT_EQ(view->primary()->opacity(), c.canSubmit ? 1.0 : 0.35);
    }
    // Return in the password field without a token does nothing.
    model.setPassword(QStringLiteral("abcdefgh"));
    challenge.report(false, std::nullopt);
    QTest::keyClick(view->passwordField(), Qt::Key_Return);
    EXPECT_FALSE(model.working());
}

TEST_F(SignupAccountStep, PasswordsAreKeptAsTyped)
{
    struct Case {
        const char *typed;
        const char *kept;
    };
    // One line end at the close of the text is dropped, either LF or CRLF, as a paste can bring
    // along. Spaces at both ends and the tab inside stay, since they may belong to the password.
    const std::vector<Case> cases = {
        {"correct horse battery", "correct horse battery"},
        {" leading and trailing ", " leading and trailing "},
        {"pasted line\n", "pasted line"},
        {"pasted line\r\n", "pasted line"},
        {"tab\tinside", "tab\tinside"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NativeSignupAccountModel::passwordAsTyped(QString::fromUtf8(c.typed)), QString::fromUtf8(c.kept))
            << c.typed;
    }
    // Through the real form and service: the account signs in with the password as typed.
    auto coordinator = coordinatorV2();
    setStep(*coordinator, OnboardingProgressV2::Step::account, QStringLiteral("Ada"));
    FakeChallenge challenge;
    std::unique_ptr<NativeSignupAccountView> view(makeView(*coordinator, challenge));
    view->show();
    // The space typed into the address is dropped, while the two in the password stay.
    typeForm(*view, QStringLiteral("ada@ example.com"), QStringLiteral("correct horse battery"));
    EXPECT_EQ(view->model()->email(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(view->model()->password(), QStringLiteral("correct horse battery"));
    EXPECT_EQ(view->passwordField()->echoMode(), QLineEdit::Password);
    challenge.report(true, passedChallenge());
    QTest::keyClick(view->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !view->model()->working(); }));
    // If no account was linked, the page's own message is printed, so the failure shows what the
    // user would have read.
    ASSERT_TRUE(coordinator->draft().accountID.has_value()) << view->model()->message().value_or(QString()).toStdString();
    // Signing in with the literal password shows that no step between the field and the service
    // changed it.
    signInClient(QStringLiteral("ada@example.com"), QStringLiteral("correct horse battery"));
}

TEST_F(SignupAccountStep, CreatesLinksAndContinuesThenDuplicateAndFailurePaths)
{
    // Must exist before the form is sent, so that the duplicate answer comes from the service
    // itself and not from an injected fault.
    addAccount(QStringLiteral("taken@example.com"), QStringLiteral("whatever1"));
    auto coordinator = coordinatorV2();
    setStep(*coordinator, OnboardingProgressV2::Step::account, QStringLiteral("Ada"));
    FakeChallenge challenge;
    std::unique_ptr<NativeSignupAccountView> view(makeView(*coordinator, challenge));
    view->resize(900, 1000);
    view->show();
    NativeSignupAccountModel &model = *view->model();
    saveUiShot(view->grab().toImage(), QStringLiteral("signup-account-form.png"));

    // A taken address: the duplicate text and "Sign in"; the fields keep their values.
    typeForm(*view, QStringLiteral("taken@example.com"), QStringLiteral("password1"));
    challenge.report(true, passedChallenge());
    const int checks = challenge.made;
    QTest::mouseClick(view->primary(), Qt::LeftButton);
    // Read before waiting, while the request is still open.
    EXPECT_EQ(view->primary()->text(), QStringLiteral("Creating your account\u2026"));
    model.submit(); // a second press while working sends nothing more
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
    EXPECT_EQ(countRequests("POST", "/api/auth/signup-account"), 1);
    EXPECT_EQ(model.message(), QString::fromUtf8(NativeSignupAccountModel::kDuplicateText));
    EXPECT_TRUE(view->signInButton()->isVisible());
    EXPECT_EQ(model.password(), QStringLiteral("password1"));
    // The token is used up even though no account was made. The page drops it and asks for a new
    // check, and the button stays off until that one reports.
    EXPECT_EQ(model.captcha(), std::nullopt);
    EXPECT_EQ(challenge.made, checks + 1);
    EXPECT_FALSE(view->primary()->isEnabled());
    saveUiShot(view->grab().toImage(), QStringLiteral("signup-account-duplicate.png"));
    QTest::mouseClick(view->signInButton(), Qt::LeftButton);
    EXPECT_EQ(signIns, 1);

    // Another 409 whose message is other text, and a 500: the generic text, no "Sign in".
    struct Refusal {
        int status;
        QJsonObject body;
    };
    // The first body shows that status 409 with the error email_in_use is not enough for the
    // duplicate text; the message counts too.
    const std::vector<Refusal> refusals = {
        {409, QJsonObject{{QStringLiteral("error"), QStringLiteral("email_in_use")},
                          {QStringLiteral("message"), QStringLiteral("Something else")}}},
        {500, QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}}},
    };
    for (const Refusal &refusal : refusals) {
        // The form still holds the taken address, so without the fault the service would answer
        // with the true duplicate refusal.
        service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/auth/signup-account"), refusal.status,
                                    refusal.body);
        // The attempt before used its token, so each round needs a fresh one or the submit would
        // do nothing.
        challenge.report(true, passedChallenge());
        model.submit();
        // In the first round the button is still showing from the duplicate above, so this must be
        // read before the wait to prove that the submit hides it.
        EXPECT_FALSE(view->signInButton()->isVisible()); // hidden at the moment of submission
        ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
        EXPECT_EQ(model.message(), QString::fromUtf8(NativeSignupAccountModel::kFailedText)) << refusal.status;
        EXPECT_FALSE(model.duplicate());
    }

    // A free address: the account is made, the draft linked, the password forgotten.
    typeForm(*view, QStringLiteral("new@example.com"), QStringLiteral("password1"));
    challenge.report(true, passedChallenge());
    model.submit();
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
    ASSERT_TRUE(coordinator->draft().accountID.has_value());
    EXPECT_EQ(model.message(), std::nullopt);
    // The account exists now and the password is not needed again, unlike after a refusal, where
    // it stays for the next try.
    EXPECT_EQ(model.password(), QString());
    EXPECT_EQ(view->headline()->text(), QStringLiteral("Congratulations! Your account has been created!"));
    EXPECT_TRUE(view->continueButton()->isVisible());
    EXPECT_FALSE(view->emailField()->isVisible());
    saveUiShot(view->grab().toImage(), QStringLiteral("signup-account-created.png"));

    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
    EXPECT_EQ(model.message(), std::nullopt);
    // Comparing with a filled optional means that a flag never set fails as well as one set to
    // false.
    EXPECT_EQ(coordinator->draft().importPending, std::optional<bool>(true));
    EXPECT_EQ(coordinator->draft().progress.step, OnboardingProgressV2::Step::welcome);
    // The callback has run once, for the continue button; creating the account also passed through
    // submit, but that alone must not finish the step.
    EXPECT_EQ(completions, 1);
}

TEST_F(SignupAccountStep, GoogleSignUpLinksWhateverAccountTheSessionHolds)
{
    const QString id = addAccount(QStringLiteral("google@example.com"), QStringLiteral("google-pass"));
    auto coordinator = coordinatorV2();
    setStep(*coordinator, OnboardingProgressV2::Step::account, QStringLiteral("Ada"));
    FakeChallenge challenge;
    std::unique_ptr<NativeSignupAccountView> view(makeView(*coordinator, challenge));
    view->show();
    NativeSignupAccountModel &model = *view->model();
    // Filled in first to show what happens to a typed password: it survives a cancelled Google run
    // and is cleared by a successful one.
    typeForm(*view, QStringLiteral("ada@example.com"), QStringLiteral("password1"));

    googleFails = true;
    // No verdict from the check is reported anywhere in this test, so the Google path has to work
    // without one.
    QTest::mouseClick(view->googleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
    // The exception's text about the cancelled sign-in is not shown; the page uses its generic
    // failure text.
    EXPECT_EQ(model.message(), QString::fromUtf8(NativeSignupAccountModel::kFailedText));
    EXPECT_FALSE(coordinator->draft().accountID.has_value());
    EXPECT_EQ(model.password(), QStringLiteral("password1"));

    googleFails = false;
    googleEmail = QStringLiteral("google@example.com");
    googlePassword = QStringLiteral("google-pass");
    QTest::mouseClick(view->googleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
    EXPECT_EQ(googleRuns, 2);
    EXPECT_EQ(model.message(), std::nullopt);
    // The linked account is the one the session holds, not one for the address typed into the
    // form.
    EXPECT_EQ(coordinator->draft().accountID, QUuid::fromString(id));
    EXPECT_EQ(model.password(), QString());
    EXPECT_EQ(view->headline()->text(), QStringLiteral("Congratulations! Your account has been created!"));
}

// A Google sign-up makes the account with the Google profile's name; the name typed on the
// first question is the one the library greets with, as after an e-mail sign-up. An account
// that existed before keeps its own.
TEST_F(SignupAccountStep, GoogleSignUpKeepsTheTypedName)
{
    struct Case {
        const char *email;
        bool madeBySignup;
        const char *greeted;
    };
    // Both rows type the name Addie and start from an account called Ada Lovelace. Whether sign-up
    // made the account decides which of the two names remains.
    const Case cases[] = {
        {"new.google@example.com", true, "Addie"},
        {"old.google@example.com", false, "Ada Lovelace"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.email);
        const QString email = QString::fromLatin1(c.email);
        addAccount(email, QStringLiteral("google-pass"));
        dev::DevAccount *made = service().state().findAccountByEmail(email);
        ASSERT_TRUE(made);
        // Plays the part of the name that the Google profile brings.
        made->displayName = QStringLiteral("Ada Lovelace");
        if (c.madeBySignup) {
            // Marks the account as made by sign-up; apart from the address, this is what sets the
            // two rows apart in the service.
            service().state().signup.of(made->id).origin = dev::DevSignupOrigin::emailCode;
        }
        // The first row's draft is already linked to its account. Left in place, it would be
        // loaded by the second row's coordinator.
        QFile::remove(m_dir.filePath(QStringLiteral("Signup/draft-v2.json")));
        auto coordinator = coordinatorV2();
        setStep(*coordinator, OnboardingProgressV2::Step::account, QStringLiteral("Addie"));
        FakeChallenge challenge;
        std::unique_ptr<NativeSignupAccountView> view(makeView(*coordinator, challenge));
        view->show();
        googleEmail = email;
        googlePassword = QStringLiteral("google-pass");
        QTest::mouseClick(view->googleButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !view->model()->working(); }));
        EXPECT_EQ(view->model()->message(), std::nullopt);
        ASSERT_EQ(coordinator->draft().accountID, QUuid::fromString(made->id));
        // Asks the service again, so the name compared is the one stored there and not one held by
        // the page or the draft.
        const MeUsage usage = runTask(client().fetchUsage(false));
        EXPECT_EQ(usage.name, QString::fromLatin1(c.greeted));
    }
}

} // namespace
} // namespace quillary::test
