/*
 * Brings a sign-up whose stored step is welcome back onto the screen by four routes and checks the
 * shell around the page after each. One pass of the loop seeds the test service and, for three
 * routes, a draft file, then builds a model and a window, works the widgets where the route needs
 * it, and inspects the result. Service, clock and draft folder are shared by the passes, so each
 * pass first deletes drafts, resets the draft flags and clears faults. Seeding is finished before
 * the model and window are made, because they have to find the state for themselves.
 */
#include "app/ModelFixture.h"

#include "account/NativeSignupEntry.h"
#include "account/SignupKit.h"
#include "account/SignupWelcomePage.h"
#include "app/model/NativeSignupDraft.h"
#include "app/model/NativeSignupDraftStore.h"
#include "app/ui/UiShots.h"
#include "devservice/DevState.h"
#include "import/SignupNotesStage.h"
#include "platform/AppPaths.h"
#include "window/MainWindow.h"
#include "window/RootView.h"
#include "window/SignInView.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

namespace quillary::test {
namespace {

// A person whose sign-up stands at its welcome step, brought back to it by a fresh window: the
// welcome page stands at the end of the flow, as it does when reached inside it: no brand row, no
// "Sign in" and no progress line; the deferred flow's account menu keeps a row of its own.
class SignupWelcomeStart : public ModelTest {
protected:
    // The value doubles as the number in the screenshot's name, so reordering renames the
    // pictures: deferredRestart gives signup-welcome-start-0.png, enterWithFailedDelivery gives
    // signup-welcome-start-3.png.
    enum class Way { deferredRestart, classicImNew, devStepThenSignIn, enterWithFailedDelivery };

    void SetUp() override
    {
        // Drafts are deleted after the base set-up here and before the base tear-down below, so
        // both deletions run while the base fixture stands.
        ModelTest::SetUp();
        forgetDrafts();
    }
    void TearDown() override
    {
        forgetDrafts();
        ModelTest::TearDown();
    }
    // The drafts live in the run's data folder, shared by the program's tests.
    static void forgetDrafts() { QDir(AppPaths::appSupportSubdir(QStringLiteral("Signup"))).removeRecursively(); }
    static QString firstDraftFile() { return NativeSignupDraftStore::defaultFileURL(); }
    // Takes its folder from the classic draft's path, so the two files stay side by side if that
    // default moves.
    static QString deferredDraftFile() { return QFileInfo(firstDraftFile()).absolutePath() + QStringLiteral("/draft-v2.json"); }

    // An account made by the deferred flow's account request (its session in the jar).
    QUuid deferredAccount(const QString &email)
    {
        // The sign-in route types this same password into the form later, so the two literals must
        // stay equal.
        return runTask(client().createSignupAccount(QStringLiteral("Ada"), email, QStringLiteral("password1"),
                                                    passedChallenge()));
    }
    // The service's stored step of that account, as POST /__dev/signup/account sets it.
    void storeServiceStep(QUuid account, const QString &step, bool classic)
    {
        // The id is written without braces, since QUuid's default text form adds them and would
        // name another key. The reference lets the assignments below change the service's state
        // directly, with no request sent.
        dev::DevAccountSignup &record = service().state().signup.of(account.toString(QUuid::WithoutBraces));
        // Revision 1 matches the revision given to the saved drafts, so the service's copy and the
        // local one carry the same number.
        QJsonObject progress{{"version", classic ? 1 : 2}, {"revision", 1},        {"name", "Ada"},
                             {"roles", QJsonArray()},      {"goals", QJsonArray()}, {"friction", ""},
                             {"step", step}};
        if (classic) {
            record.progressV1 = progress;
        } else {
            // These two arrays belong only to the version 2 shape, so they are added after the
            // common fields.
            progress.insert(QStringLiteral("time_loss"), QJsonArray());
            progress.insert(QStringLiteral("concerns"), QJsonArray());
            record.progressV2 = progress;
        }
    }
    NativeSignupDraftV2 storeDeferredDraft(QUuid account)
    {
        NativeSignupDraftV2 draft = NativeSignupDraftV2::fresh(m_clock.now());
        draft.introduced = true;
        draft.accountID = account;
        draft.progress.name = QStringLiteral("Ada");
        draft.progress.step = OnboardingProgressV2::Step::welcome;
        draft.progress.revision = 1;
        NativeSignupDraftStoreV2(deferredDraftFile()).save(draft, m_clock.now());
        // Set by hand together with the save; the loop clears it whenever it deletes the files,
        // which keeps flag and disk in agreement.
        m_draftV2 = true;
        // The caller needs the draft's flowID to file staged notes under the same flow.
        return draft;
    }

    // The welcome page on screen in the window, or null.
    static SignupWelcomePage *welcomeShown(MainWindow &window)
    {
        // The search covers all descendants, and isVisible() is false when any ancestor is hidden,
        // so a page built but not showing is passed over. The pointer still belongs to the window.
        for (SignupWelcomePage *page : window.findChildren<SignupWelcomePage *>()) {
            if (page->isVisible()) {
                return page;
            }
        }
        return nullptr;
    }
};

TEST_F(SignupWelcomeStart, TheWelcomePageStandsAtTheEndOnEveryWayBackToIt)
{
    const struct {
        Way way;
        const char *name;
    } ways[] = {
        {Way::deferredRestart, "a deferred account restarted on its stored step"},
        {Way::classicImNew, "a classic account restarted and resumed with \u201CI\u2019m new\u201D"},
        {Way::devStepThenSignIn, "the service's step set to welcome, then signing in"},
        {Way::enterWithFailedDelivery, "\u201CEnter\u201D whose delivery of the staged notes got a 503"},
    };
    int n = 0;
    for (const auto &c : ways) {
        SCOPED_TRACE(c.name);
        forgetDrafts();
        m_draftV1 = false;
        m_draftV2 = false;
        service().faults().clear();
        // Accounts from earlier passes are not cleared from the service, so the counter gives each
        // pass an address of its own: welcome1, then welcome2, up to welcome4.
        const QString email = QStringLiteral("welcome%1@example.com").arg(++n);
        QUuid account;
        std::optional<NativeSignupDraftV2> deferredDraft;
        switch (c.way) {
        case Way::deferredRestart:
        // Both routes start from the same service step and the same local draft; the failing one
        // gets staged notes and a fault further down.
        case Way::enterWithFailedDelivery:
            makeClient(true, true);
            account = deferredAccount(email);
            storeServiceStep(account, QStringLiteral("welcome"), false);
            deferredDraft = storeDeferredDraft(account);
            break;
        case Way::classicImNew: {
            makeClient(true, false);
            runTask(client().sendSignupEmail(email, QStringLiteral("Ada"), passedChallenge()));
            // The newest message is the one just sent, because runTask has finished the request
            // before the outbox is read.
            const auto code = service().state().signup.outbox.back().code;
            runTask(client().verifySignupCode(email, code));
            // The account's id is read from the service's own records, since the verify call's
            // result is not kept here.
            const dev::DevAccount *made = service().state().findAccountByEmail(email);
            ASSERT_NE(made, nullptr);
            account = QUuid::fromString(made->id);
            storeServiceStep(account, QStringLiteral("welcome"), true);
            NativeSignupDraft draft = NativeSignupDraft::fresh(m_clock.now());
            draft.accountID = account;
            draft.email = email;
            draft.stage = NativeSignupDraft::Stage::questionnaire;
            draft.progress.name = QStringLiteral("Ada");
            draft.progress.step = OnboardingProgress::Step::welcome;
            draft.progress.revision = 1;
            NativeSignupDraftStore(firstDraftFile()).save(draft, m_clock.now());
            m_draftV1 = true;
            break;
        }
        // No draft is saved on this route, so the step stored by the service is all that can lead
        // to the welcome page.
        case Way::devStepThenSignIn:
            makeClient(true, true);
            account = deferredAccount(email);
            storeServiceStep(account, QStringLiteral("welcome"), false);
            // A client of its own, signed out: the person signs in through the window.
            makeClient(true, true);
            break;
        }
        if (c.way == Way::enterWithFailedDelivery) {
            SignupNotesStage stage;
            stage.accountID = account;
            // Account and flow must be those of the saved draft. The optional is filled here,
            // because this route went through the first case above.
            stage.flowID = deferredDraft->flowID;
            stage.stagedAt = QDateTime::currentDateTimeUtc();
            stage.notes = {{QStringLiteral("note-1"), QStringLiteral("Trip"), std::nullopt, std::nullopt, std::nullopt,
                            QStringLiteral("# Trip\n\nPack light.")}};
            SignupNotesStageStore(account, deferredDraft->flowID).save(stage, QDateTime::currentDateTimeUtc());
            // The fault stays in force for every such request, so a repeated delivery cannot
            // succeed; the next pass clears it.
            service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/import/apple-notes"), 503,
                                        QJsonObject{{"error", "down"}}, dev::FaultInjector::Always);
        }

        auto model = makeModel();
        auto window = std::make_unique<MainWindow>(model.get(), m_bus);
        window->resize(1200, 800);
        window->show();
        ASSERT_TRUE(waitUntil([&] { return window->root()->screen() != RootView::Screen::startUp; }, 10000));
        // These two routes stop at the entry screen and need a person's action; the other two must
        // reach the welcome page unaided.
        if (c.way == Way::classicImNew || c.way == Way::devStepThenSignIn) {
            auto *entry = qobject_cast<NativeSignupEntry *>(window->root()->currentScreen());
            ASSERT_NE(entry, nullptr) << static_cast<int>(window->root()->screen());
            if (c.way == Way::classicImNew) {
                QTest::mouseClick(entry->signupChoice(), Qt::LeftButton);
            } else {
                entry->loginChoice()->click();
                auto *signIn = qobject_cast<SignInView *>(entry->signInContent());
                ASSERT_NE(signIn, nullptr);
                signIn->emailField()->setText(email);
                signIn->passwordField()->setText(QStringLiteral("password1"));
                signIn->submit();
            }
        }
        SignupWelcomePage *welcome = nullptr;
        // The lambda stores what it finds, so once the wait succeeds, welcome is the visible page
        // used below.
        ASSERT_TRUE(waitUntil([&] { return (welcome = welcomeShown(*window)) != nullptr; }, 20000))
            << "screen " << static_cast<int>(window->root()->screen());
        if (c.way == Way::enterWithFailedDelivery) {
            // Deliveries already made are counted before the click, so only a request sent after
            // it can satisfy the wait.
            const int tries = countRequests("POST", "/api/import/apple-notes");
            QTest::mouseClick(welcome->primary(), Qt::LeftButton);
            // Waits for a new request and then for an enabled button on a visible page, which
            // means the failure has been dealt with. The page is looked up again each time in case
            // another object has taken its place; null simply keeps the wait going.
            ASSERT_TRUE(waitUntil([&] {
                welcome = welcomeShown(*window);
                return countRequests("POST", "/api/import/apple-notes") > tries && welcome && welcome->primary()->isEnabled();
            }, 20000));
            EXPECT_EQ(model->session().phase(), AppModel::Phase::signedOut) << "the failed delivery let the person in";
        }
        QCoreApplication::processEvents();
        SignupShell *shell = nullptr;
        // Climbs from the page until a parent is a SignupShell; reaching the top without one
        // leaves null, which the assertion reports.
        for (QWidget *up = welcome->parentWidget(); up && !shell; up = up->parentWidget()) {
            shell = qobject_cast<SignupShell *>(up);
        }
        ASSERT_NE(shell, nullptr);
        EXPECT_DOUBLE_EQ(shell->progress(), 1.0);
        EXPECT_FALSE(shell->brandBar()->isVisible()) << "a brand row";
        EXPECT_FALSE(shell->progressLine()->isVisible()) << "a progress line";
        EXPECT_FALSE(shell->signInLink()->isVisible());
        // The three deferred routes show this bar and the classic one hides it, the single point
        // where the expected look differs.
        EXPECT_EQ(shell->accessoryBar()->isVisible(), c.way != Way::classicImNew);
        saveUiShot(window->grab().toImage(), QStringLiteral("signup-welcome-start-%1.png").arg(static_cast<int>(c.way)));
        // The window holds a raw pointer to the model, so it has to be destroyed first.
        window.reset();
        model.reset();
    }
}

} // namespace
} // namespace quillary::test
