/*
 * Drives the classic sign-up pages through a real coordinator and a real draft store in a
 * temporary folder, with a fake service giving the answers. A test writes a draft, opens the flow
 * on it, then clicks and types, and compares what is shown with the coordinator's draft in memory
 * and the file on disk. The service can park its answers on a latch, so a page can be looked at,
 * or left, while a call is still running. Answers arrive through coroutines, so checks that depend
 * on them wait with QTRY, while local effects are checked at once. The view works on the
 * coordinator, so it has to go first when both are replaced.
 */
#include "account/NativeSignupFlowView.h"
#include "account/NativeSignupQuestionnaireView.h"
#include "account/SignupKit.h"
#include "account/SignupOptionCard.h"

#include "api/APIError.h"
#include "app/model/NativeSignupCoordinator.h"
#include "app/ui/Theme.h"
#include "app/ui/UiShots.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using ClassicStage = NativeSignupDraft::Stage;
using ClassicStep = OnboardingProgress::Step;
using ClassicDestination = SignupAccess::Destination;
using ClassicPage = ClassicSignupRules::Page;
using QuestionnairePage = NativeSignupQuestionnaireView::Page;

// The one account of these tests: the draft and the service's snapshot both carry it, so the two
// agree.
const QUuid kClassicAccount = QUuid::fromString(QStringLiteral("21111111-2222-3333-4444-555555555555"));
const QString kCheckFailed = QString::fromUtf8(ClassicSignupRules::kCheckFailedText);
const QString kNotSaved = QString::fromUtf8(ClassicSignupRules::kNotSavedText);
// Two different failures: this line is for a tap whose write to disk fails, the next for a
// Continue whose save at the service fails.
const QString kAnswersNotSaved = QString::fromUtf8(NativeSignupQuestionnaireView::kAnswersNotSavedText);
const QString kStepNotSaved = QString::fromUtf8(NativeSignupQuestionnaireView::kStepNotSavedText);

// The classic service: a decision, saves that keep what was sent, a failure switch and a latch.
class ClassicService : public QObject {
    Q_OBJECT
public:
    // Read when an answer is given, not when the call is made, so it may still be changed while a
    // call is held.
    ClassicDestination destination = ClassicDestination::signup;
    bool failing = false;
    // The latch: while it is set, calls stop in answerLater until release().
    bool holding = false;
    int accesses = 0;
    int saves = 0;
    // The last progress whose save succeeded; a failed save raises the count in saves but leaves
    // this as it was.
    OnboardingProgress lastSaved;

    void release()
    {
        // Cleared before the signal: a waiter that wakes looks at the latch again and would go
        // back to waiting if it were still set.
        holding = false;
        Q_EMIT released();
    }
    QCoro::Task<void> answerLater()
    {
        // A loop and not a single test, so that a call woken after the latch was set again keeps
        // waiting.
        while (holding) {
            co_await qCoro(this, &ClassicService::released);
        }
        // Looked at after the wait, so a test can start a call, hold it, and decide afterwards
        // that it fails.
        if (failing) {
            throw APIError::http(500, QStringLiteral("down"));
        }
    }
    QCoro::Task<SignupAccess> access(QUuid account)
    {
        // Counted before the first wait. A QCoro task runs as soon as it is called, so a held
        // check already counts as one.
        ++accesses;
        co_await answerLater();
        SignupAccess answer{account, destination};
        co_return answer;
    }
    QCoro::Task<OnboardingSnapshot> snapshot()
    {
        co_await answerLater();
        // The same account and address that draftAt() puts in a draft with an account.
        OnboardingSnapshot answer{kClassicAccount, QStringLiteral("ada@example.com"), std::nullopt};
        co_return answer;
    }
    // The progress is taken by value: the coroutine's frame keeps its own copy, which outlasts the
    // caller while the answer is held.
    QCoro::Task<OnboardingProgress> save(OnboardingProgress progress, QUuid)
    {
        ++saves;
        co_await answerLater();
        lastSaved = progress;
        co_return progress;
    }
    NativeSignupCoordinator::Operations operations()
    {
        // These lambdas are plain calls and not coroutines themselves, so a suspended call depends
        // on the service but not on the lambda that started it. The service must outlive the
        // coordinator that holds them.
        return {[this](QUuid id) { return access(id); }, [this] { return snapshot(); },
                [this](OnboardingProgress p, QUuid id) { return save(std::move(p), id); }};
    }

Q_SIGNALS:
    void released();
};

// The members are built from top to bottom and destroyed in reverse, and their order matters: the
// store takes its path from the folder, and the coordinator uses the store, the service and the
// clock.
class ClassicFlow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc())};
    ClassicService service;
    // The draft lies one folder down, so that breakWrites() can put a file where that folder
    // belongs without touching the temporary folder itself.
    NativeSignupDraftStore store{dir.filePath(QStringLiteral("Signup/draft.json"))};
    std::unique_ptr<NativeSignupCoordinator> coordinator;
    // Declared after the coordinator, so it is destroyed before it at the end of a test.
    std::unique_ptr<NativeSignupFlowView> flow;
    // How often the flow has asked to go to sign-in.
    int signIns = 0;

    // Without an account the draft keeps no account ID, and the coordinator is then opened for
    // none; the pages before the questionnaire need no answer from the service.
    NativeSignupDraft draftAt(ClassicStage stage, ClassicStep step = ClassicStep::role, bool account = false)
    {
        NativeSignupDraft draft = NativeSignupDraft::fresh(clock.now());
        draft.stage = stage;
        draft.progress.step = step;
        if (account) {
            draft.accountID = kClassicAccount;
            draft.email = QStringLiteral("ada@example.com");
        }
        return draft;
    }
    void open(const NativeSignupDraft &draft)
    {
        // Saved first: the coordinator is given the store and the account, not the draft, so it
        // can know the stage and step only from the file.
        store.save(draft, clock.now());
        // Assigning here destroys an earlier coordinator while an earlier flow would still be
        // using it. A test that opens twice resets the flow and then the coordinator before the
        // second call.
        coordinator = std::make_unique<NativeSignupCoordinator>(store, draft.accountID, service.operations(), clock);
        flow = std::make_unique<NativeSignupFlowView>(*coordinator, [this] { ++signIns; }, clock);
        flow->resize(1100, 820);
        flow->show();
    }
    // Decodes the file afresh, so it shows what was really written and not what the coordinator
    // has in memory.
    NativeSignupDraft onDisk() const
    {
        QFile file(store.fileURL);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return NativeSignupDraft::decode(file.readAll());
    }
    // A file where the draft's folder should be: every write fails until it goes.
    void breakWrites()
    {
        // This deletes the saved draft as well, so onDisk() has nothing to read until a write
        // succeeds after mendWrites().
        QDir(dir.filePath(QStringLiteral("Signup"))).removeRecursively();
        QFile blocker(dir.filePath(QStringLiteral("Signup")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Takes away only the blocking file. The folder is not put back: the next save has to create
    // it.
    void mendWrites() { QFile::remove(dir.filePath(QStringLiteral("Signup"))); }
    // Null while the flow shows some other page, so it can also be used to wait for the questions
    // to appear.
    NativeSignupQuestionnaireView *questionnaire() const
    {
        return qobject_cast<NativeSignupQuestionnaireView *>(flow->pageWidget());
    }
    QString errorShown() const
    {
        // Empty when the page has no error label, when the label is hidden, and when it has no
        // text. A widget counts as visible only if its parents are shown, so the flow has to be on
        // screen.
        return flow->errorLabel() && flow->errorLabel()->isVisible() ? flow->errorLabel()->text() : QString();
    }
};

TEST(ClassicSignupRules, PageAndProgressForEveryState)
{
    struct Case {
        ClassicStage stage;
        ClassicStep step;
        bool account;
        std::optional<ClassicDestination> destination;
        ClassicPage page;
        double progress;
    };
    // No destination means the service has not decided yet. With an account that gives the
    // checking page, at the progress of the stage: name with an account stays at 2/9. An existing
    // account replaces the page but keeps the progress, so friction stays at 6/9, while a welcome
    // decision gives 1.0 at whatever step the draft stands, as the last two rows show.
    const Case cases[] = {
        {ClassicStage::introduction, ClassicStep::role, false, std::nullopt, ClassicPage::introduction, 1 / 9.0},
        {ClassicStage::name, ClassicStep::role, false, std::nullopt, ClassicPage::name, 2 / 9.0},
        {ClassicStage::email, ClassicStep::role, false, std::nullopt, ClassicPage::email, 3 / 9.0},
        {ClassicStage::code, ClassicStep::role, false, std::nullopt, ClassicPage::email, 3 / 9.0},
        {ClassicStage::questionnaire, ClassicStep::role, true, ClassicDestination::signup, ClassicPage::questionnaire, 4 / 9.0},
        {ClassicStage::questionnaire, ClassicStep::goal, true, ClassicDestination::signup, ClassicPage::questionnaire, 5 / 9.0},
        {ClassicStage::questionnaire, ClassicStep::friction, true, ClassicDestination::signup, ClassicPage::questionnaire, 6 / 9.0},
        {ClassicStage::questionnaire, ClassicStep::personal, true, ClassicDestination::signup, ClassicPage::personal, 7 / 9.0},
        // The questions' own end shows the welcome page at eight ninths until the service says welcome.
        {ClassicStage::questionnaire, ClassicStep::welcome, true, ClassicDestination::signup, ClassicPage::welcome, 8 / 9.0},
        {ClassicStage::questionnaire, ClassicStep::complete, true, ClassicDestination::signup, ClassicPage::welcome, 8 / 9.0},
        {ClassicStage::questionnaire, ClassicStep::complete, true, ClassicDestination::welcome, ClassicPage::welcome, 1.0},
        {ClassicStage::questionnaire, ClassicStep::welcome, true, std::nullopt, ClassicPage::checking, 8 / 9.0},
        {ClassicStage::questionnaire, ClassicStep::goal, true, std::nullopt, ClassicPage::checking, 5 / 9.0},
        {ClassicStage::name, ClassicStep::role, true, std::nullopt, ClassicPage::checking, 2 / 9.0},
        {ClassicStage::questionnaire, ClassicStep::friction, true, ClassicDestination::existingAccount, ClassicPage::existingAccount, 6 / 9.0},
        {ClassicStage::introduction, ClassicStep::role, false, ClassicDestination::existingAccount, ClassicPage::existingAccount, 1 / 9.0},
        {ClassicStage::name, ClassicStep::role, true, ClassicDestination::welcome, ClassicPage::welcome, 1.0},
        {ClassicStage::questionnaire, ClassicStep::goal, true, ClassicDestination::welcome, ClassicPage::welcome, 1.0},
    };
    for (const Case &c : cases) {
        // Built in memory with no store or coordinator: both rules take just a draft and a
        // decision.
        NativeSignupDraft draft;
        draft.stage = c.stage;
        draft.progress.step = c.step;
        if (c.account) {
            draft.accountID = kClassicAccount;
        }
        EXPECT_EQ(ClassicSignupRules::pageFor(draft, c.destination), c.page) << rawValue(c.stage).toStdString();
        EXPECT_DOUBLE_EQ(ClassicSignupRules::progressFor(draft, c.destination), c.progress) << rawValue(c.stage).toStdString();
    }
}

// The frame around the welcome page follows the progress table: the questions' own end stands at
// eight ninths with the brand bar and the line; the service's welcome decision fills it, and at
// the end the frame shows neither bar, nor "Sign in", nor line.
TEST_F(ClassicFlow, TheWelcomePagesFrameFollowsTheProgressTable)
{
    const struct {
        ClassicStep step;
        ClassicDestination destination;
        ClassicPage page;
        double progress;
    } cases[] = {
        {ClassicStep::personal, ClassicDestination::signup, ClassicPage::personal, 7 / 9.0},
        {ClassicStep::welcome, ClassicDestination::signup, ClassicPage::welcome, 8 / 9.0},
        {ClassicStep::complete, ClassicDestination::signup, ClassicPage::welcome, 8 / 9.0},
        {ClassicStep::welcome, ClassicDestination::welcome, ClassicPage::welcome, 1.0},
        {ClassicStep::goal, ClassicDestination::welcome, ClassicPage::welcome, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.step).toStdString() + " " + std::to_string(c.progress));
        // Set before open(), because opening a draft with an account starts the check.
        service.destination = c.destination;
        open(draftAt(ClassicStage::questionnaire, c.step, true));
        // The checking page comes first; the wait lasts until the service's answer has replaced
        // it.
        QTRY_COMPARE(flow->page(), c.page);
        EXPECT_DOUBLE_EQ(flow->shell()->progress(), c.progress);
        // Separates 8/9, where the questions have ended but the frame stays, from 1.0, where the
        // service has said welcome.
        const bool framed = c.progress < 1.0;
        EXPECT_EQ(flow->shell()->brandBar()->isVisible(), framed);
        EXPECT_EQ(flow->shell()->progressLine()->isVisible(), framed);
        // Expected hidden in all five rows, the framed ones too, so it does not depend on the
        // progress.
        EXPECT_FALSE(flow->shell()->signInLink()->isVisible());
        // The flow goes before the coordinator it works on; the next open() would otherwise
        // replace the coordinator under a living view.
        flow.reset();
        coordinator.reset();
    }
}

TEST_F(ClassicFlow, MakeItYoursMovesTheStageOrStaysWhenTheWriteFails)
{
    open(draftAt(ClassicStage::introduction));
    // No waiting is needed: without an account there is no check to answer.
    ASSERT_EQ(flow->page(), ClassicPage::introduction);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 1 / 9.0);
    breakWrites();
    QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(flow->page(), ClassicPage::introduction);
    // The stage in memory stays too, so page and draft still agree. A typed name behaves
    // differently: it is kept in memory when its write fails.
    EXPECT_EQ(coordinator->draft().stage, ClassicStage::introduction);
    EXPECT_EQ(errorShown(), kNotSaved);
    mendWrites();
    // The same button tries again, and a good write both moves the page and clears the error.
    QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(flow->page(), ClassicPage::name);
    EXPECT_EQ(onDisk().stage, ClassicStage::name);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 2 / 9.0);
    EXPECT_EQ(errorShown(), QString());
}

// The application's font is sized in pixels; the failure lines' callout face grows from it
// without asking Qt for a size of no points.
TEST_F(ClassicFlow, TheCalloutFaceFollowsThePixelSizedApplicationFont)
{
    const QFont before = QApplication::font();
    QApplication::setFont(Theme::textFont(13));
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture a local list. It is cleared since it would keep its lines if the test ran again in
    // the same process.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.contains(QLatin1String("Point size"))) {
            warnings << text;
        }
    });
    open(draftAt(ClassicStage::introduction));
    const int pixels = QApplication::font().pixelSize();
    // Qt gives -1 as the pixel size of a font that was sized in points, which would make the next
    // comparison meaningless.
    ASSERT_GT(pixels, 0);
    // The callout keeps the ratio 16 to 13 to the application font: 13 pixels give 16, and 26
    // would give 32.
    EXPECT_EQ(flow->errorLabel()->font().pixelSize(), qRound(pixels * 16.0 / 13.0));
    flow.reset();
    coordinator.reset();
    open(draftAt(ClassicStage::questionnaire, ClassicStep::role, true));
    // The questions are built only once the service has answered signup, so their fonts are
    // covered by the handler too.
    QTRY_VERIFY(questionnaire() != nullptr);
    // The handler and the font belong to the whole process, so both are put back before the result
    // is judged.
    qInstallMessageHandler(previous);
    QApplication::setFont(before);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ClassicFlow, TheNameIsSavedOnEachKeystrokeCutAtFiftyAndMayBeEmpty)
{
    open(draftAt(ClassicStage::name));
    QLineEdit *field = flow->nameField();
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral("Ad"));
    // Read straight after the keys with no turn of the event loop: the write happens within the
    // keystroke.
    EXPECT_EQ(onDisk().progress.name, QStringLiteral("Ad"));
    field->clear();
    QTest::keyClicks(field, QString(60, QLatin1Char('x')));
    // Sixty characters typed, fifty kept, in the file and in the field alike.
    EXPECT_EQ(onDisk().progress.name, QString(50, QLatin1Char('x')));
    EXPECT_EQ(field->text(), QString(50, QLatin1Char('x')));
    // A write that fails keeps the name in memory and says so; the next keystroke tries again.
    breakWrites();
    QTest::keyClick(field, Qt::Key_Backspace);
    // Fifty less one is 49. Only memory can be asked here, since breaking the writes removed the
    // file.
    EXPECT_EQ(coordinator->draft().progress.name, QString(49, QLatin1Char('x')));
    EXPECT_EQ(errorShown(), kNotSaved);
    mendWrites();
    QTest::keyClick(field, Qt::Key_Backspace);
    // The second Backspace makes it 48, and this write carries the whole name, so the one that
    // failed is made good as well.
    EXPECT_EQ(onDisk().progress.name, QString(48, QLatin1Char('x')));
    EXPECT_EQ(errorShown(), QString());
    // An empty name passes, with Return as with Continue.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(onDisk().progress.name, QString());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(flow->page(), ClassicPage::email);
    EXPECT_EQ(onDisk().stage, ClassicStage::email);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 3 / 9.0);
    // The email page gives the flow no error label at all, which is why errorShown() tests for
    // null first.
    EXPECT_EQ(flow->errorLabel(), nullptr);
}

TEST_F(ClassicFlow, CheckingPageChecksAtOnceRetriesAndFollowsTheDecision)
{
    // Both switches are set before open(): the check starts inside it, and the latch holds it
    // there long enough to see the spinner.
    service.failing = true;
    service.holding = true;
    open(draftAt(ClassicStage::questionnaire, ClassicStep::goal, true));
    ASSERT_EQ(flow->page(), ClassicPage::checking);
    EXPECT_EQ(service.accesses, 1);
    EXPECT_TRUE(flow->spinner()->isVisible());
    // No button while the check runs; it appears as "Try again" once the check has failed.
    EXPECT_FALSE(flow->primaryButton()->isVisible());
    service.release();
    QTRY_COMPARE(errorShown(), kCheckFailed);
    EXPECT_TRUE(flow->primaryButton()->isVisible());
    EXPECT_EQ(flow->primaryButton()->text(), QStringLiteral("Try again"));

    service.failing = false;
    service.destination = ClassicDestination::existingAccount;
    // The latch is already open, so this second check is answered without another release().
    QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    QTRY_COMPARE(flow->page(), ClassicPage::existingAccount);
    EXPECT_EQ(errorShown(), QString());
    EXPECT_EQ(flow->primaryButton()->text(), QStringLiteral("Continue to sign in"));
    QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(signIns, 1);
}

TEST_F(ClassicFlow, ACheckWhosePageLeftShowsNoFailure)
{
    service.holding = true;
    service.failing = true;
    open(draftAt(ClassicStage::questionnaire, ClassicStep::goal, true));
    ASSERT_EQ(flow->page(), ClassicPage::checking);
    // The draft loses its account: the checking page goes, and its check with it.
    NativeSignupDraft draft = coordinator->draft();
    draft.accountID.reset();
    draft.stage = ClassicStage::name;
    // The page changes within this call, while the first check is still held by the service.
    coordinator->setDraft(draft);
    ASSERT_EQ(flow->page(), ClassicPage::name);
    service.release();
    // The abandoned call still runs to its failure. Waiting for it, and then giving the event loop
    // one more turn, lets a late error show itself before its absence is checked.
    QTRY_VERIFY(!coordinator->busy());
    QCoreApplication::processEvents();
    EXPECT_EQ(flow->error(), std::nullopt);
    EXPECT_EQ(errorShown(), QString());
}

TEST_F(ClassicFlow, QuestionnaireSavesTapsMovesAndFinishesOnce)
{
    open(draftAt(ClassicStage::questionnaire, ClassicStep::role, true));
    QTRY_COMPARE(flow->page(), ClassicPage::questionnaire);
    NativeSignupQuestionnaireView *view = questionnaire();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->backButton(), nullptr);
    // Numbers on the cards count from 1, their places in the list from 0.
    EXPECT_EQ(view->cards().at(0)->number(), 1);
    EXPECT_EQ(view->cards().at(3)->text(), QStringLiteral("I\u2019m learning for myself"));
    QTest::mouseClick(view->cards().at(0), Qt::LeftButton);
    QTest::mouseClick(view->cards().at(3), Qt::LeftButton);
    QTest::mouseClick(view->cards().at(0), Qt::LeftButton);
    QTest::mouseClick(view->cards().at(0), Qt::LeftButton);
    // The answers stand in the order they were picked. Card 0 is picked, then card 3, then card 0
    // is taken off and picked again, which puts it behind: learner, then student.
    EXPECT_EQ(onDisk().progress.roles, (QList<OnboardingProgress::Role>{OnboardingProgress::Role::learner, OnboardingProgress::Role::student}));
    // Taps go to the draft on disk; the service is asked only when Continue is pressed.
    EXPECT_EQ(service.saves, 0);

    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    QTRY_COMPARE(view->page(), QuestionnairePage::goal);
    EXPECT_TRUE(view->continueButton()->isVisible());
    // What is sent already names the step being moved to, not the one being left.
    EXPECT_EQ(service.lastSaved.step, ClassicStep::goal);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 5 / 9.0);
    EXPECT_EQ(view->cards().at(1)->text(), QStringLiteral("Putting ideas into practice"));
    // Pressed with no goal tapped: the page lets the user go on without an answer.
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    QTRY_COMPARE(view->page(), QuestionnairePage::friction);
    QTest::mouseClick(view->cards().at(2), Qt::LeftButton);
    QTest::mouseClick(view->cards().at(1), Qt::LeftButton);
    // One friction at most: picking card 1 takes card 2 off, and the next tap on card 1 takes that
    // off too, which leaves none.
    EXPECT_FALSE(view->cards().at(2)->selected());
    QTest::mouseClick(view->cards().at(1), Qt::LeftButton);
    EXPECT_EQ(onDisk().progress.friction, OnboardingProgress::Friction::none);
    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    QTRY_COMPARE(view->page(), QuestionnairePage::goal);
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    QTRY_COMPARE(view->page(), QuestionnairePage::friction);

    // A failed save keeps the page and says so; no finish.
    service.failing = true;
    // The service refuses this save, so the step does not move and the questions are not finished.
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    QTRY_COMPARE(view->error(), std::optional<QString>(kStepNotSaved));
    EXPECT_EQ(view->page(), QuestionnairePage::friction);
    EXPECT_TRUE(view->errorLabel()->isVisible());

    // A tap whose write fails says so; the next good write clears it.
    breakWrites();
    QTest::mouseClick(view->cards().at(0), Qt::LeftButton);
    EXPECT_EQ(view->error(), std::optional<QString>(kAnswersNotSaved));
    mendWrites();
    QTest::mouseClick(view->cards().at(0), Qt::LeftButton);
    // The service is still failing here. The error goes because a tap needs only the disk, which
    // can be written again.
    EXPECT_EQ(view->error(), std::nullopt);
}

TEST_F(ClassicFlow, FinishedRunsOnceAfterThePersonalStepIsSavedAndNotWhenLeft)
{
    NativeSignupDraft draft = draftAt(ClassicStage::questionnaire, ClassicStep::friction, true);
    store.save(draft, clock.now());
    // The same steps as open(), but the questions are placed in a plain window without the flow,
    // so that their finish callback can be counted directly.
    coordinator = std::make_unique<NativeSignupCoordinator>(store, draft.accountID, service.operations(), clock);
    QWidget window;
    int finished = 0;
    // The window owns the view and is a local, so it deletes the view before the fixture's
    // coordinator goes.
    auto *view = new NativeSignupQuestionnaireView(*coordinator, [&finished] { ++finished; }, clock, &window);
    window.show();
    service.holding = true;
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    // While the step is saved the page rests: a second press does nothing.
    EXPECT_FALSE(view->continueButton()->isEnabled());
    QTest::mouseClick(view->cards().at(0), Qt::LeftButton);
    // The tap on a card is ignored as well while the save is held, so the answers cannot change
    // under it.
    EXPECT_EQ(coordinator->draft().progress.friction, OnboardingProgress::Friction::none);
    EXPECT_EQ(finished, 0);
    service.release();
    QTRY_COMPARE(finished, 1);
    EXPECT_EQ(service.lastSaved.step, ClassicStep::personal);
    EXPECT_EQ(coordinator->draft().progress.step, ClassicStep::personal);
    // One more turn of the event loop, in which a second finish would show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);

    // Leaving while a change runs: no error and no finish.
    NativeSignupDraft back = coordinator->draft();
    back.progress.step = ClassicStep::friction;
    // Puts the same view back on the friction step, so the last Continue can be pressed again.
    coordinator->setDraft(back);
    service.holding = true;
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    // Hiding the window counts as leaving the page. The save is made to fail only afterwards,
    // which works because the service looks at its failure switch after the latch. On a page still
    // shown, this failure would give the error of the step not saved.
    window.hide();
    service.failing = true;
    service.release();
    QTRY_VERIFY(!coordinator->busy());
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(finished, 1);
}

TEST_F(ClassicFlow, ScreenshotsOfEveryPageWideAndNarrow)
{
    const struct {
        const char *name;
        ClassicStage stage;
        ClassicStep step;
        bool account;
        std::optional<ClassicDestination> destination;
    } shots[] = {
        {"introduction", ClassicStage::introduction, ClassicStep::role, false, std::nullopt},
        {"name", ClassicStage::name, ClassicStep::role, false, std::nullopt},
        {"role", ClassicStage::questionnaire, ClassicStep::role, true, ClassicDestination::signup},
        {"goal", ClassicStage::questionnaire, ClassicStep::goal, true, ClassicDestination::signup},
        {"friction", ClassicStage::questionnaire, ClassicStep::friction, true, ClassicDestination::signup},
        {"checking", ClassicStage::questionnaire, ClassicStep::role, true, std::nullopt},
        {"existing", ClassicStage::questionnaire, ClassicStep::role, true, ClassicDestination::existingAccount},
    };
    for (const auto &shot : shots) {
        NativeSignupDraft draft = draftAt(shot.stage, shot.step, shot.account);
        // Answers are filled in so that the question pages are drawn with a card selected.
        draft.progress.roles = {OnboardingProgress::Role::professional};
        draft.progress.friction = OnboardingProgress::Friction::forget;
        service.destination = shot.destination.value_or(ClassicDestination::signup);
        // True for the checking row alone, which has an account but no decision: its check fails,
        // and the page stays with its error instead of moving on. Set anew for each row, so the
        // next one starts working again.
        service.failing = shot.account && !shot.destination;
        open(draft);
        if (shot.account) {
            // The picture has to wait for the check to end, or it would show the spinner. Rows
            // without an account start no check.
            QTRY_VERIFY(!coordinator->busy());
        }
        for (const QSize size : {QSize(1100, 820), QSize(620, 900)}) {
            flow->resize(size);
            // Lets the new size be laid out before the picture is taken.
            QApplication::processEvents();
            const QImage image = flow->grab().toImage();
            // Holds only if the page can shrink to 620 pixels wide, and with one device pixel to
            // each logical one, since a grabbed picture is measured in device pixels.
            EXPECT_EQ(image.size(), size);
            // Only the width tells the two pictures of a page apart, as in classic-role-1100.png
            // and classic-role-620.png, so sizes added to the list need widths of their own.
            test::saveUiShot(image, QStringLiteral("classic-%1-%2.png").arg(QLatin1String(shot.name)).arg(size.width()));
        }
        flow.reset();
        coordinator.reset();
    }
}

} // namespace
} // namespace quillary

#include "ClassicSignupFlowTest.moc"
