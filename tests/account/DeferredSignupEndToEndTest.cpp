#include "account/NativeSignupEnvironment.h"
#include "account/NativeSignupFlowV2.h"
#include "account/NativeSignupHosts.h"
#include "account/SignupKit.h"
#include "account/SignupOptionCard.h"

#include "app/ModelFixture.h"
#include "app/model/NativeSignupCoordinatorV2.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

namespace quillary::test {
namespace {

QCoro::Task<void> endToEndNoFinish(QUuid)
{
    co_return;
}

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
        m_saved = NativeSignupContentFactories::installed();
        NativeSignupContentFactories::installed().deferred =
            [this](NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn, NativeSignupFinish,
                   QWidget *parent) -> QWidget * {
            return new NativeSignupFlowV2(coordinator, std::move(signIn), m_clock, {}, parent);
        };
    }
    void TearDown() override
    {
        NativeSignupContentFactories::installed() = m_saved;
        ModelTest::TearDown();
    }
    NativeSignupEnvironment environment()
    {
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
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static void tap(NativeSignupFlowV2 &flow, const QString &title)
    {
        for (SignupOptionCard *card : flow.optionCards()) {
            if (card->text() == title) {
                QTest::mouseClick(card, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no card " << title.toStdString();
    }

    NativeSignupContentFactories m_saved;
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
    ASSERT_EQ(coordinator.draft().progress.step, Step::role);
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
    press(flow->primaryButton());
    press(flow->primaryButton());
    tap(*flow, QStringLiteral("My ideas are scattered"));
    press(flow->primaryButton());
    ASSERT_EQ(coordinator.draft().progress.step, Step::interlinked);
    press(flow->primaryButton());
    tap(*flow, QStringLiteral("I\u2019m unsure how my data is used"));
    press(flow->primaryButton());
    press(flow->primaryButton());
    ASSERT_EQ(coordinator.draft().progress.step, Step::personal);
    EXPECT_EQ(flow->page(), NativeSignupFlowV2::Page::personal);
    // Nothing reached the service before the account.
    EXPECT_EQ(countRequestsStartingWith("PUT", "/api/me/onboarding"), 0);

    // The account step (the account page's work): the account, then the draft linked to it.
    const QUuid account = runTask(client().createSignupAccount(QStringLiteral("Ada"), QStringLiteral("ada.new@example.com"),
                                                               QStringLiteral("correct horse battery"), QStringLiteral("dev-captcha")));
    runTask(coordinator.reconcileAccount(account));
    QTRY_COMPARE(flow->page(), NativeSignupFlowV2::Page::personal);
    runTask(coordinator.advance(Step::account));
    EXPECT_EQ(flow->page(), NativeSignupFlowV2::Page::account);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 10 / 12.0);

    const dev::DevAccountSignup *record = service().state().signup.find(account.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->progressV2.has_value());
    const QJsonObject stored = *record->progressV2;
    EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Ada"));
    EXPECT_EQ(wireList(stored, QStringLiteral("roles")), (QStringList{QStringLiteral("professional"), QStringLiteral("learner")}));
    EXPECT_EQ(wireList(stored, QStringLiteral("time_loss")), (QStringList{QStringLiteral("meetings"), QStringLiteral("saved_media")}));
    EXPECT_EQ(wireList(stored, QStringLiteral("goals")), QStringList{QStringLiteral("hobby")});
    EXPECT_EQ(stored.value(QStringLiteral("friction")).toString(), QStringLiteral("scattered"));
    EXPECT_EQ(wireList(stored, QStringLiteral("concerns")), QStringList{QStringLiteral("privacy")});
    EXPECT_EQ(stored.value(QStringLiteral("step")).toString(), QStringLiteral("account"));
}

} // namespace
} // namespace quillary::test
