/*
 * Runs the deferred and the classic sign-up in their hosts against the development service and
 * compares the stored answers with what was clicked. The fixture swaps the shared content
 * factories, so that the hosts build the flows with the test's clock, and puts the old ones back
 * afterwards. The e-mail and account pages are not operated: the tests do their work through the
 * client and then tell the flow, by two captured actions in the classic case and by the
 * coordinator in the deferred one. The remaining pages are driven by clicks and keys, and the
 * service is read last.
 */
#include "account/NativeSignupEnvironment.h"
#include "account/NativeSignupFlowV2.h"
#include "account/NativeSignupFlowView.h"
#include "account/NativeSignupQuestionnaireView.h"
#include "account/NativeSignupHosts.h"
#include "account/SignupKit.h"
#include "account/SignupOptionCard.h"

#include "app/ModelFixture.h"
#include "app/model/NativeSignupCoordinator.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "devservice/DevService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

namespace quillary::test {
namespace {

// The hosts want a finish action. This one completes at once and does nothing, which is enough
// because the tests stop earlier: the deferred one at the account page, the classic one at the
// personal page.
QCoro::Task<void> endToEndNoFinish(QUuid)
{
    co_return;
}

// Array order is kept, so the lists below are also checked for the order of choosing. A missing
// key gives an empty list.
QStringList wireList(const QJsonObject &object, const QString &key)
{
    QStringList values;
    for (const QJsonValue &value : object.value(key).toArray()) {
        values << value.toString();
    }
    return values;
}

class SignupPagesEndToEnd : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // The installed factories are one object shared by the whole process. It is copied before
        // being changed, because the lambdas below hold this fixture and would point to a
        // destroyed object if they stayed in place for later tests.
        m_saved = NativeSignupContentFactories::installed();
        NativeSignupContentFactories::installed().deferred =
            [this](NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn, NativeSignupFinish,
                   QWidget *parent) -> QWidget * {
            // The empty braces mean no host pages, so the personal and account pages are the ones
            // the flow shows by itself.
            return new NativeSignupFlowV2(coordinator, std::move(signIn), m_clock, {}, parent);
        };
        // The classic flow with an e-mail page that only hands the test its two actions.
        NativeSignupContentFactories::installed().first =
            [this](NativeSignupCoordinator &coordinator, std::function<void()> signIn, NativeSignupFinish,
                   QWidget *parent) -> QWidget * {
            ClassicSignupHostPages pages;
            pages.email = [this](std::function<void()> persist, std::function<QCoro::Task<void>()> verified,
                                 QWidget *emailParent) -> QWidget * {
                // Filled when the flow has its e-mail page built. Until then both members are
                // empty, and calling an empty std::function throws, so the test asserts them
                // before use.
                m_persist = std::move(persist);
                m_verified = std::move(verified);
                return new QWidget(emailParent);
            };
            return new NativeSignupFlowView(coordinator, std::move(signIn), m_clock, pages, parent);
        };
    }
    void TearDown() override
    {
        // The hosts are locals of the test bodies and are gone by now, so no living flow depends
        // on the factories being dropped.
        NativeSignupContentFactories::installed() = m_saved;
        ModelTest::TearDown();
    }
    NativeSignupEnvironment environment()
    {
        // Call makeClient first, since the address of the client is taken here. The environment
        // holds pointers into the fixture and lambdas on it, so it must not outlive the test. Both
        // switches say yes in both tests; which flow is shown follows from the host class a test
        // builds.
        NativeSignupEnvironment environment;
        environment.api = &client();
        environment.clock = &m_clock;
        environment.draftFile = [this] { return m_dir.filePath(QStringLiteral("Signup/draft.json")); };
        environment.nativeSignupEnabled = [] { return true; };
        environment.deferredSignupEnabled = [] { return true; };
        return environment;
    }
    static void press(QAbstractButton *button)
    {
        // A fatal assertion leaves just the function it stands in: a missing button is reported
        // and not clicked, but the calling test goes on.
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static void tap(NativeSignupFlowV2 &flow, const QString &title)
    {
        // The title has to match exactly, typographic apostrophe included. The return directly
        // after the click keeps the loop from going on over cards the click may have changed. A
        // title that is not found is a failure, but the test continues.
        for (SignupOptionCard *card : flow.optionCards()) {
            if (card->text() == title) {
                QTest::mouseClick(card, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no card " << title.toStdString();
    }

    NativeSignupContentFactories m_saved;
    std::function<void()> m_persist;
    std::function<QCoro::Task<void>()> m_verified;
};

// A newcomer answers every question, goes back to change one, makes an account, and the
// answers are found at the service once the step moves on.
TEST_F(SignupPagesEndToEnd, EveryQuestionToTheAccountAndTheAnswersAtTheService)
{
    using Step = OnboardingProgressV2::Step;
    makeClient(true, true);
    NativeSignupHostV2 host([] {}, endToEndNoFinish, environment());
    host.resize(1100, 820);
    runTask(host.prepare());
    ASSERT_TRUE(host.ready());
    host.show();
    auto *flow = qobject_cast<NativeSignupFlowV2 *>(host.content());
    ASSERT_TRUE(flow);
    NativeSignupCoordinatorV2 &coordinator = *host.coordinator();

    ASSERT_EQ(flow->page(), NativeSignupFlowV2::Page::introduction);
    press(flow->primaryButton());
    QTest::keyClicks(flow->nameField(), QStringLiteral("Ada"));
    QTest::keyClick(flow->nameField(), Qt::Key_Return);
    // The questions share one page value, so the step in the draft is what tells them apart.
    ASSERT_EQ(coordinator.draft().progress.step, Step::role);
    // Both roles count for the next page: the meetings card belongs to working, the saved videos
    // card to learning for myself.
    tap(*flow, QStringLiteral("I\u2019m working"));
    tap(*flow, QStringLiteral("I\u2019m learning for myself"));
    press(flow->primaryButton());
    tap(*flow, QStringLiteral("Catching up on meetings"));
    press(flow->primaryButton());
    tap(*flow, QStringLiteral("Pursuing a hobby"));
    // Back to the time page to change an answer.
    press(flow->backButton());
    ASSERT_EQ(coordinator.draft().progress.step, Step::time);
    tap(*flow, QStringLiteral("Getting through saved videos and articles"));
    // The first press leaves the time page, the second the goal page, where the hobby chosen
    // earlier still stands.
    press(flow->primaryButton());
    press(flow->primaryButton());
    tap(*flow, QStringLiteral("My ideas are scattered"));
    press(flow->primaryButton());
    ASSERT_EQ(coordinator.draft().progress.step, Step::interlinked);
    press(flow->primaryButton());
    tap(*flow, QStringLiteral("I\u2019m unsure how my data is used"));
    // One press leaves the concerns, the next the response page, which asks nothing.
    press(flow->primaryButton());
    press(flow->primaryButton());
    ASSERT_EQ(coordinator.draft().progress.step, Step::personal);
    EXPECT_EQ(flow->page(), NativeSignupFlowV2::Page::personal);
    // Nothing reached the service before the account.
    EXPECT_EQ(countRequestsStartingWith("PUT", "/api/me/onboarding"), 0);

    // The account step (the account page's work): the account, then the draft linked to it.
    const QUuid account = runTask(client().createSignupAccount(QStringLiteral("Ada"), QStringLiteral("ada.new@example.com"),
                                                               QStringLiteral("correct horse battery"), passedChallenge()));
    runTask(coordinator.reconcileAccount(account));
    // An account without a decision from the service shows the checking page, so the return to the
    // personal page is awaited and not expected at once.
    QTRY_COMPARE(flow->page(), NativeSignupFlowV2::Page::personal);
    runTask(coordinator.advance(Step::account));
    EXPECT_EQ(flow->page(), NativeSignupFlowV2::Page::account);
    // The account step is the tenth mark of twelve.
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 10 / 12.0);

    const dev::DevAccountSignup *record = service().state().signup.find(account.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->progressV2.has_value());
    const QJsonObject stored = *record->progressV2;
    EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Ada"));
    EXPECT_EQ(wireList(stored, QStringLiteral("roles")), (QStringList{QStringLiteral("professional"), QStringLiteral("learner")}));
    // meetings was chosen on the first visit and saved_media after going back, hence this order.
    EXPECT_EQ(wireList(stored, QStringLiteral("time_loss")), (QStringList{QStringLiteral("meetings"), QStringLiteral("saved_media")}));
    EXPECT_EQ(wireList(stored, QStringLiteral("goals")), QStringList{QStringLiteral("hobby")});
    EXPECT_EQ(stored.value(QStringLiteral("friction")).toString(), QStringLiteral("scattered"));
    EXPECT_EQ(wireList(stored, QStringLiteral("concerns")), QStringList{QStringLiteral("privacy")});
    EXPECT_EQ(stored.value(QStringLiteral("step")).toString(), QStringLiteral("account"));
}

// The classic path: name, the e-mail code (the e-mail page's work, done here through its two
// actions), the three questions with a change of mind, and the answers at the service.
TEST_F(SignupPagesEndToEnd, ClassicFromTheNameThroughTheCodeAndTheQuestions)
{
    using Stage = NativeSignupDraft::Stage;
    using Step = OnboardingProgress::Step;
    makeClient(true, false);
    NativeSignupHost host([] {}, endToEndNoFinish, environment());
    host.resize(1100, 820);
    runTask(host.prepare());
    ASSERT_TRUE(host.ready());
    host.show();
    auto *flow = qobject_cast<NativeSignupFlowView *>(host.content());
    ASSERT_TRUE(flow);
    NativeSignupCoordinator &coordinator = *host.coordinator();

    // This press leaves the introduction; the one after the typing leaves the name page.
    press(flow->primaryButton());
    QTest::keyClicks(flow->nameField(), QStringLiteral("Grace"));
    press(flow->primaryButton());
    ASSERT_EQ(flow->page(), NativeSignupFlowView::Page::email);
    ASSERT_TRUE(m_persist && m_verified);

    const QString email = QStringLiteral("grace.new@example.com");
    runTask(client().sendSignupEmail(email, QStringLiteral("Grace"), passedChallenge()));
    // The draft is changed as a copy and handed back whole. Saving comes after setDraft, so that
    // what is saved already has the address and the code stage.
    NativeSignupDraft draft = coordinator.draft();
    draft.email = email;
    draft.stage = Stage::code;
    coordinator.setDraft(draft);
    m_persist();
    const auto &outbox = service().state().signup.outbox;
    ASSERT_FALSE(outbox.empty());
    runTask(client().verifySignupCode(email, outbox.back().code));
    // Runs after the service has accepted the code. This is the signal on which the flow goes on
    // to the questions.
    runTask(m_verified());
    QTRY_COMPARE(flow->page(), NativeSignupFlowView::Page::questionnaire);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 4 / 9.0);

    auto *questions = qobject_cast<NativeSignupQuestionnaireView *>(flow->pageWidget());
    ASSERT_TRUE(questions);
    press(questions->cards().at(2)); // building
    press(questions->continueButton());
    QTRY_COMPARE(questions->page(), NativeSignupQuestionnaireView::Page::goal);
    press(questions->cards().at(1)); // putting ideas into practice
    press(questions->continueButton());
    QTRY_COMPARE(questions->page(), NativeSignupQuestionnaireView::Page::friction);
    press(questions->backButton());
    QTRY_COMPARE(questions->page(), NativeSignupQuestionnaireView::Page::goal);
    // Adds to the goal chosen before going back: apply, then learn, which is the order expected at
    // the service.
    press(questions->cards().at(0)); // and learning something new
    press(questions->continueButton());
    QTRY_COMPARE(questions->page(), NativeSignupQuestionnaireView::Page::friction);
    press(questions->cards().at(3)); // struggle to put it to use
    press(questions->continueButton());
    QTRY_COMPARE(flow->page(), NativeSignupFlowView::Page::personal);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 7 / 9.0);

    // The account is looked up by address, and its id is then the key to the sign-up record.
    const dev::DevAccount *account = service().state().findAccountByEmail(email);
    ASSERT_TRUE(account);
    const dev::DevAccountSignup *record = service().state().signup.find(account->id);
    ASSERT_TRUE(record && record->progressV1.has_value());
    const QJsonObject stored = *record->progressV1;
    EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Grace"));
    EXPECT_EQ(wireList(stored, QStringLiteral("roles")), QStringList{QStringLiteral("builder")});
    EXPECT_EQ(wireList(stored, QStringLiteral("goals")), (QStringList{QStringLiteral("apply"), QStringLiteral("learn")}));
    EXPECT_EQ(stored.value(QStringLiteral("friction")).toString(), QStringLiteral("apply"));
    EXPECT_EQ(stored.value(QStringLiteral("step")).toString(), rawValue(Step::personal));
}

} // namespace
} // namespace quillary::test
