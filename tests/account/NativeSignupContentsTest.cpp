/*
 * Drives the contents of both sign-up flows as a person would, against the development service and
 * with a clock that the tests move by hand. The fixtures build a coordinator over a draft store in
 * a temporary folder and put the content widget on top of it; tests then click, type and read back
 * widgets, service records, files and recorded requests. Accounts, held addresses and answers are
 * often arranged straight in the service's state, and the coordinator must read them again before
 * the page can follow. The last test goes through the real host, from the first question into the
 * library.
 */
#include "account/NativeSignupContents.h"

#include "account/NativeSignupAccountView.h"
#include "account/NativeSignupEmailView.h"
#include "account/NativeSignupEmailModel.h"
#include "account/NativeSignupChallengeSlot.h"
#include "account/NativeSignupFlowV2.h"
#include "account/NativeSignupFlowView.h"
#include "account/NativeSignupHosts.h"
#include "account/SignupGoodPlacePage.h"
#include "account/SignupKit.h"
#include "account/SignupNotesOfferPage.h"
#include "account/SignupOptionCard.h"
#include "account/SignupWelcomePage.h"
#include "import/NotesImporter.h"
#include "SignupServicesFixture.h"
#include "app/ModelFixture.h"
#include "app/ui/UiShots.h"
#include "devservice/DevService.h"
#include "app/model/AppModel.h"
#include "app/model/NativeSignupCoordinator.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "account/NativeSignupVerificationView.h"
#include "api/CookieJar.h"
#include "app/model/NativeSignupDraftStore.h"
#include "import/SignupNotesStage.h"
#include "platform/QuillaryError.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace quillary::test {
namespace {

using Step = OnboardingProgressV2::Step;

QCoro::Task<void> failingStep(CancelToken)
{
    throw std::runtime_error("the service said no");
    // Never reached, but it makes the function a coroutine: the exception is then kept in the task
    // and comes out where the task is awaited, instead of flying out of the call itself.
    co_return;
}

// Runs until the test's clock has moved a second on.
QCoro::Task<void> waitOnClock(ManualClock *clock)
{
    // Real time does not end this sleep. A step that runs it stays at work until the test advances
    // the manual clock by 1000.
    co_await clock->sleep(1000);
}

// A deferred newcomer whose account exists at the development service, with a draft on disk
// and staged notes, shown in the deferred content with the app model's sign-out.
class DeferredContent : public SignupServicesTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        makeClient(true, true);
        app = makeModel();
        // Replaces the placeholder store with the empty path, since the temporary folder is known
        // only once the base SetUp has run.
        store = NativeSignupDraftStoreV2(draftPath());
        coordinator = std::make_unique<NativeSignupCoordinatorV2>(store, NativeSignupCoordinatorV2::Operations::through(client()),
                                                                  m_clock);
    }
    void TearDown() override
    {
        // The content holds references to the coordinator and to services of the app model, so it
        // goes first, then the coordinator, then the model.
        content.reset();
        coordinator.reset();
        app.reset();
        SignupServicesTest::TearDown();
    }
    QString draftPath() { return m_dir.filePath(QStringLiteral("Signup/draft-v2.json")); }

    // Makes the account at the service and leaves the same state a person would: a draft on disk
    // that stands at the account step, a coordinator that knows the account, and a staged notes
    // file. It can run before or after open().
    void createAccount()
    {
        NativeSignupDraftV2 draft = coordinator->draft();
        draft.progress.name = QStringLiteral("Ada");
        draft.progress.step = Step::account;
        coordinator->setDraft(draft);
        // Setting the draft on the coordinator is followed by a save of its own, so the file is
        // there for the tests that look for it on disk.
        store.save(draft, m_clock.now());
        account = runTask(client().createSignupAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.com"),
                                                       QStringLiteral("password1"), passedChallenge()));
        // Ties the new account to the coordinator's draft; until then the coordinator has not been
        // told of the account.
        runTask(coordinator->reconcileAccount(account));
        // Notes staged for this account during sign-up.
        stagePath = stageStore(account, coordinator->draft().flowID).filePath();
        QDir().mkpath(QFileInfo(stagePath).path());
        QFile file(stagePath);
        // A failed assertion returns only from this helper, and the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    void open()
    {
        NativeSignupContentServices services = contentServices(app.get());
        NativeSignupDraftStoreV2 drafts = store;
        // The deletion tests need the real clean-up, so the service's hook is replaced with one
        // that removes this fixture's draft and the account's notes under the test's stage root.
        services.forgetDeletedAccount = forgetDeletedSignupAccount([drafts] { drafts.remove(); }, stageRoot());
        // The finish callback gets a pointer to the list, which the fixture owns and which
        // outlives the content that TearDown destroys.
        QList<QUuid> *finishedWith = &finished;
        content = std::make_unique<NativeSignupContentV2>(
            *coordinator, [this] { ++signIns; }, [finishedWith](QUuid done) { return recordFinish(finishedWith, done); },
            services);
        // The tests themselves say when the application becomes active.
        QObject::disconnect(qApp, &QGuiApplication::applicationStateChanged, content.get(), nullptr);
        content->resize(900, 700);
        content->show();
    }
    // The jar as the next start of the application reads it from disk.
    bool sessionCookieOnDisk()
    {
        const CookieJar reloaded(cookieJarPath());
        const QList<QNetworkCookie> cookies = reloaded.cookiesForHost(client().apiBaseURL().host());
        return std::any_of(cookies.begin(), cookies.end(), [](const QNetworkCookie &cookie) {
            return cookie.name() == dev::DevService::SessionCookieName;
        });
    }
    // Goes through the dialog once with the given word. The dialog closes whatever was typed, so a
    // caller has to look at deleting() or at the requests to learn whether the word was taken.
    void deleteWith(const QString &typed)
    {
        content->askToDelete();
        EXPECT_TRUE(content->deleteDialog()->isVisible());
        EXPECT_EQ(content->deleteDialog()->windowModality(), Qt::WindowModal);
        // Checked on every opening, so a word typed in an earlier round must not still be in the
        // field.
        EXPECT_TRUE(content->deleteField()->text().isEmpty());
        content->deleteField()->setText(typed);
        content->confirmDeletion();
        EXPECT_FALSE(content->deleteDialog()->isVisible());
    }

    // A static coroutine with plain parameters: these are copied into the coroutine's frame, while
    // the captures of a lambda coroutine would live only as long as the lambda object.
    static QCoro::Task<void> recordFinish(QList<QUuid> *finishedWith, QUuid done)
    {
        finishedWith->append(done);
        co_return;
    }
    // The account is past its deadline for verifying its address; `step` is how far its
    // questionnaire got at the service.
    void holdForVerification(const QString &step)
    {
        // The service keys its records by the id without braces, which QUuid's plain toString
        // would add.
        dev::DevAccountSignup &record = service().state().signup.of(account.toString(QUuid::WithoutBraces));
        record.verificationEnrolled = true;
        record.verified = false;
        record.claimedEmail = QStringLiteral("ada@example.com");
        record.contactState = QStringLiteral("unverified");
        // One day in the past, so the time for verifying is over and the service holds the account
        // now.
        record.deadline = QDateTime::currentDateTimeUtc().addDays(-1);
        // Cleared so that no time set for an earlier code carries over when the same account is
        // held again, as in the test with two cases that sends a code in each.
        record.nextCodeAt = QDateTime();
        // An account without answers at the service gets an empty set with the required fields, so
        // that only the step has to be filled in.
        QJsonObject progress = record.progressV2.value_or(QJsonObject{
            {"version", 2}, {"revision", 0}, {"name", "Ada"}, {"roles", QJsonArray()}, {"goals", QJsonArray()},
            {"friction", ""}, {"time_loss", QJsonArray()}, {"concerns", QJsonArray()}});
        progress.insert(QStringLiteral("step"), step);
        // The revision moves on with the changed step: answers at revision 0 are stored as 1, and
        // a second call makes them 2.
        progress.insert(QStringLiteral("revision"), progress.value(QStringLiteral("revision")).toInteger() + 1);
        record.progressV2 = progress;
        // The record was changed behind the coordinator's back, so it has to ask the service again
        // before its destination can become the verification page.
        runTask(coordinator->refreshAccess());
        ASSERT_EQ(coordinator->destination(), SignupAccessV2::Destination::verification);
    }
    // Looks for the page anew on each poll, because the flow may put it up only after its own
    // requests. Besides being visible it must be waiting for a code and not busy, so that a click
    // on it is taken. The result is null when no page was found, which callers check before use.
    NativeSignupVerificationView *verificationPage()
    {
        NativeSignupVerificationView *page = nullptr;
        waitUntil([&] {
            page = content->findChild<NativeSignupVerificationView *>();
            return page && page->isVisible()
                && page->model()->presentation() == NativeSignupVerificationModel::Presentation::awaitingCode
                && !page->model()->busy();
        }, 10000);
        return page;
    }
    int mailsTo(const QString &address)
    {
        int count = 0;
        for (const dev::DevSentMail &mail : service().state().signup.outbox) {
            // The condition counts as one or zero, so only verification codes sent to this address
            // add up.
            count += mail.to == address && mail.kind == QLatin1String("verification_code");
        }
        return count;
    }

    // Members are destroyed in reverse order, so this order too takes the content down before the
    // coordinator and the coordinator before the model.
    std::unique_ptr<AppModel> app;
    QList<QUuid> finished;
    NativeSignupDraftStoreV2 store{QString()};
    std::unique_ptr<NativeSignupCoordinatorV2> coordinator;
    std::unique_ptr<NativeSignupContentV2> content;
    // Null until createAccount has run; a test that loops uses this to make the account only once.
    QUuid account;
    QString stagePath;
    // Counts the calls of the content's callback for going to the sign-in screen.
    int signIns = 0;
};

TEST_F(DeferredContent, AccountMenuShowsOnlyWithAnAccountAndIsOffWhileWorking)
{
    open();
    // With no account there is nothing to sign out of or delete. The menu must then appear on the
    // open content, without building it again.
    EXPECT_FALSE(content->accountMenu()->isVisible());
    createAccount();
    EXPECT_TRUE(content->accountMenu()->isVisible());
    EXPECT_TRUE(content->accountMenu()->isEnabled());
    // The lambda only passes the clock's address on and is no coroutine itself. The step cannot
    // end before the clock moves, so the check for the disabled menu below has no race.
    content->state().perform([clock = &m_clock](CancelToken) { return waitOnClock(clock); });
    EXPECT_FALSE(content->accountMenu()->isEnabled());
    m_clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return !content->state().working(); }, 5000));
    EXPECT_TRUE(content->accountMenu()->isEnabled());
}

// A newcomer whose new account the service holds at its e-mail address gets the verification
// page inside the flow, not a plain page.
TEST_F(DeferredContent, AnAccountHeldForItsAddressGetsTheVerificationPage)
{
    createAccount();
    dev::DevAccountSignup &record = service().state().signup.of(account.toString(QUuid::WithoutBraces));
    record.verificationEnrolled = true;
    record.claimedEmail = QStringLiteral("ada@example.com");
    record.contactState = QStringLiteral("unverified");
    record.deadline = QDateTime::currentDateTimeUtc().addDays(-1);
    // The hold is in place before the content is opened, so this covers a page that starts at
    // verification.
    runTask(coordinator->refreshAccess());
    ASSERT_EQ(coordinator->destination(), SignupAccessV2::Destination::verification);
    open();
    ASSERT_TRUE(waitUntil([&] {
        auto *page = content->findChild<NativeSignupVerificationView *>();
        return page && page->isVisible();
    }, 10000));
}

// Verifying the address of an account whose questionnaire was finished before opens its
// library; one still in sign-up goes on with it. Neither is sent to sign in again.
TEST_F(DeferredContent, TheRightCodeLeadsOnFromVerificationNeverToSignInAgain)
{
    struct Case {
        const char *step;
        bool library;
    };
    // Both cases share one account and one coordinator. The first round ends in the library, and
    // the second puts the account back to "welcome" and holds it again.
    for (const Case c : {Case{"complete", true}, Case{"welcome", false}}) {
        SCOPED_TRACE(c.step);
        finished.clear();
        if (account.isNull()) {
            createAccount();
        }
        holdForVerification(QString::fromLatin1(c.step));
        open();
        NativeSignupVerificationView *page = verificationPage();
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(page->sendButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return page->codeField()->isVisible() && !page->model()->busy(); }, 10000));
        // The code is read from the service's sent mail, as the person would read it in the inbox.
        const std::optional<QString> code =
            service().state().signup.lastCodeFor(QStringLiteral("ada@example.com"), QStringLiteral("verification_code"));
        ASSERT_TRUE(code);
        QTest::keyClicks(page->codeField(), *code);
        QTest::mouseClick(page->verifyButton(), Qt::LeftButton);
        // A destination must be known and must have left verification, and both coordinator and
        // page must be at rest; any one of these alone could hold for a moment in the middle of
        // the move.
        ASSERT_TRUE(waitUntil([&] {
            return !coordinator->busy() && coordinator->destination()
                && *coordinator->destination() != SignupAccessV2::Destination::verification && !content->state().working();
        }, 10000));
        if (c.library) {
            ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 10000));
            // The list must equal one entry, so a finish that is reported twice fails as well as
            // one for another account.
            EXPECT_EQ(finished, QList<QUuid>{account});
        } else {
            QTRY_COMPARE(content->flow()->page(), NativeSignupFlowV2::Page::welcome);
            EXPECT_TRUE(finished.isEmpty());
        }
        EXPECT_EQ(signIns, 0);
        EXPECT_TRUE(client().hasSessionCookie());
        // Closed before the next round changes the record, so that the old page does not react
        // when the shared coordinator is put on hold again.
        content.reset();
    }
}

// The page is asked again for the account's place when the application becomes active, which
// is also when the first press lands on it: the press reaches the service once and the code
// that was sent gets its field.
TEST_F(DeferredContent, APressWhileThePlaceIsReadAgainIsNeverLost)
{
    createAccount();
    holdForVerification(QStringLiteral("complete"));
    open();
    // A guarded pointer, because reading the account's place again might replace the page: it
    // would then become null instead of dangling.
    QPointer<NativeSignupVerificationView> page = verificationPage();
    ASSERT_FALSE(page.isNull());
    // Called by hand, since open() cuts the connection to the application's real signal.
    content->applicationStateChanged(Qt::ApplicationActive);
    // Shows that the press below really falls into the time while the place is being read;
    // otherwise the test would pass without trying anything.
    ASSERT_TRUE(coordinator->busy());
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return !content->state().working() && !coordinator->busy() && page && page->model()->challenge().has_value()
            && !page->model()->busy();
    }, 10000));
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->codeField()->isVisible());
    // Exactly one mail: none would mean that the press was lost, two that it was sent twice.
    EXPECT_EQ(mailsTo(QStringLiteral("ada@example.com")), 1);
    EXPECT_FALSE(page->model()->message().value_or(QString()).contains(QStringLiteral("wait")));
}

// The "Account" menu's chevron stands beside the word on its lower-case letters, not below the
// baseline in the button's corner.
TEST_F(DeferredContent, TheAccountMenusChevronSitsOnTheWordsLine)
{
    createAccount();
    open();
    QToolButton *menu = content->accountMenu();
    ASSERT_TRUE(menu->isVisible());
    // As drawn over the page.
    const QImage image = content->grab(QRect(menu->mapTo(content.get(), QPoint()), menu->size())).toImage();
    saveUiShot(image, QStringLiteral("signup-account-menu.png"));
    // Columns with ink, in clusters separated by blank columns: the word's letters, then the
    // chevron as the last cluster.
    // Ink is whatever stands out from the button's ground, read at its corner.
    const QColor ground(image.pixel(0, 0));
    // Adds up the differences of the three colour channels. A pixel 30 away in each gives 90 and
    // is still ground, and 31 in each gives 93 and is ink, so faint smoothing at the edges is left
    // out.
    const auto inked = [&](int x, int y) {
        const QColor c(image.pixel(x, y));
        return std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > 90;
    };
    // Pairs of the first and last column of each cluster, both included, from left to right.
    QList<std::pair<int, int>> clusters;
    for (int x = 0; x < image.width(); ++x) {
        bool any = false;
        for (int y = 0; y < image.height() && !any; ++y) {
            any = inked(x, y);
        }
        // A gap of one blank column starts a new cluster. With ink in columns 3, 4 and 6, column 4
        // extends the first (3 < 3 is false), and column 6 opens another (4 < 5).
        if (any && (clusters.isEmpty() || clusters.last().second < x - 1)) {
            clusters.append({x, x});
        } else if (any) {
            clusters.last().second = x;
        }
    }
    // At least one letter and the chevron are needed, or the index of the last but one cluster
    // below would be negative.
    ASSERT_GE(clusters.size(), 2);
    // Finds the highest and lowest inked row between two columns, both included. Bottom starts at
    // -1 and top at the height, so the first inked pixel sets both.
    const auto rowsOf = [&](int from, int to) {
        int top = image.height();
        int bottom = -1;
        for (int x = from; x <= to; ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (inked(x, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        return std::make_pair(top, bottom);
    };
    // From the first cluster to the last but one, which leaves out the chevron whatever number of
    // clusters the font's letters make.
    const auto word = rowsOf(clusters.first().first, clusters.at(clusters.size() - 2).second);
    const auto chevron = rowsOf(clusters.last().first, clusters.last().second);
    EXPECT_LE(chevron.second, word.second) << "below the baseline";
    EXPECT_GE(chevron.first, word.first) << "above the letters";
    // A difference of at least 2 means three rows or more, so a stray line or dot does not pass
    // for a chevron.
    EXPECT_GT(chevron.second - chevron.first, 1);
}

// A Google newcomer who signed in on the sign-in screen has an account made with the Google
// profile's name before any question; the name typed on the first question is the one the
// service keeps and the library greets with, once the account step's "Continue" moves the flow
// on (and takes its page away).
TEST_F(DeferredContent, AnAccountMadeBeforeTheQuestionsTakesTheTypedName)
{
    const QString email = QStringLiteral("newcomer@google.example.com");
    addAccount(email, QStringLiteral("google-pass"));
    dev::DevAccount *made = service().state().findAccountByEmail(email);
    ASSERT_TRUE(made);
    // A name unlike the typed one, so that the checks at the end can tell which of the two the
    // service kept.
    made->displayName = QStringLiteral("Google Newcomer");
    service().state().signup.of(made->id).origin = dev::DevSignupOrigin::emailCode;
    signInClient(email, QStringLiteral("google-pass"));
    // No account is handed over: the coordinator has to find the one that belongs to the session
    // signed in just before, which the next line checks.
    runTask(coordinator->reconcileAccount(std::nullopt));
    ASSERT_EQ(coordinator->draft().accountID, QUuid::fromString(made->id));
    // The questions answered with the account already there: the answers reach the service.
    NativeSignupDraftV2 draft = coordinator->draft();
    draft.introduced = true;
    draft.progress.name = QStringLiteral("Gee");
    // The draft stands one step before the account step, so the advance below is what carries the
    // typed name to the service.
    draft.progress.step = Step::personal;
    coordinator->setDraft(draft);
    runTask(coordinator->advance(Step::account));
    ASSERT_EQ(service().state().signup.of(made->id).progressV2->value(QStringLiteral("name")).toString(), QStringLiteral("Gee"));

    open();
    NativeSignupAccountView *page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = content->findChild<NativeSignupAccountView *>();
        return page && page->continueButton()->isVisible();
    }, 10000));
    QTest::mouseClick(page->continueButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(content->flow()->page(), NativeSignupFlowV2::Page::afterAccount, 10000);
    // The page moves on before the profile's name is certain to be stored, so the test waits for
    // the PUT. Reading earlier could still give the old name.
    ASSERT_TRUE(waitUntil([&] { return !coordinator->busy() && countRequests("PUT", "/api/profile") > 0; }, 10000));
    // The name is read from two places, the usage answer and the profile, and both must have
    // changed.
    EXPECT_EQ(runTask(client().fetchUsage(false)).name, QStringLiteral("Gee"));
    EXPECT_EQ(runTask(client().fetchProfile()).name, QStringLiteral("Gee"));
}

// On the verification page the keyboard stays where the person goes on: in the code field once
// the code is sent and after a wrong code, never on the "Account" menu; Return in the field
// sends the code, as "Verify email" does.
TEST_F(DeferredContent, TheCodeFieldKeepsTheKeyboardAndTakesReturn)
{
    createAccount();
    holdForVerification(QStringLiteral("welcome"));
    open();
    // Without an active window no widget gets the keyboard focus, and the focus checks below could
    // not hold.
    QApplication::setActiveWindow(content.get());
    NativeSignupVerificationView *page = verificationPage();
    ASSERT_NE(page, nullptr);
    page->sendButton()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->sendButton()->hasFocus(); }));
    // Pressed with the space bar while it has the focus, so the keyboard has to move from this
    // button to the code field by the page's own doing.
    QTest::keyClick(page->sendButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return page->codeField()->isVisible() && !page->model()->busy(); }, 10000));
    EXPECT_EQ(QApplication::focusWidget(), page->codeField());

    const std::optional<QString> code =
        service().state().signup.lastCodeFor(QStringLiteral("ada@example.com"), QStringLiteral("verification_code"));
    ASSERT_TRUE(code);
    // Must differ from the real code by all means: if that happens to be 00000000, 11111111 is
    // typed instead.
    const QString wrong = *code == QStringLiteral("00000000") ? QStringLiteral("11111111") : QStringLiteral("00000000");
    // Counted before the key press, so that the wait below sees a new request and not an earlier
    // one to the same path.
    const int tries = countRequests("POST", "/api/me/email-verification");
    QTest::keyClicks(page->codeField(), wrong);
    QTest::keyClick(page->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return countRequests("POST", "/api/me/email-verification") > tries && !page->model()->busy();
    }, 10000)) << "Return sent nothing";
    EXPECT_TRUE(page->model()->message().has_value());
    EXPECT_EQ(QApplication::focusWidget(), page->codeField());
    EXPECT_FALSE(content->accountMenu()->hasFocus());

    page->codeField()->clear();
    QTest::keyClicks(page->codeField(), *code);
    QTest::keyClick(page->codeField(), Qt::Key_Return);
    // The right code typed after a wrong one still goes through, and Return alone leads on to the
    // welcome page.
    QTRY_COMPARE_WITH_TIMEOUT(content->flow()->page(), NativeSignupFlowV2::Page::welcome, 10000);
}

// The "Account" menu has a place of its own above the page: at the end of the brand row while the
// frame shows it, and alone at the top on the welcome page, which has no brand row and no line;
// never over the page that scrolls beneath it (at the window sizes a person meets).
TEST_F(DeferredContent, TheAccountMenuStandsAboveThePageNeverOverIt)
{
    createAccount();
    struct Case {
        const char *step;
        QSize size;
    };
    // One framed and one unframed page, each at two window sizes, since the menu stands in a
    // different bar on each.
    const Case cases[] = {
        {"account", QSize(1200, 800)}, {"account", QSize(1600, 1000)},
        {"welcome", QSize(1200, 800)}, {"welcome", QSize(1600, 1000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2x%3").arg(QLatin1String(c.step)).arg(c.size.width()).arg(c.size.height()).toStdString());
        dev::DevAccountSignup &record = service().state().signup.of(account.toString(QUuid::WithoutBraces));
        QJsonObject progress = record.progressV2.value_or(QJsonObject{
            {"version", 2}, {"revision", 0}, {"name", "Ada"}, {"roles", QJsonArray()}, {"goals", QJsonArray()},
            {"friction", ""}, {"time_loss", QJsonArray()}, {"concerns", QJsonArray()}});
        progress.insert(QStringLiteral("step"), QString::fromLatin1(c.step));
        progress.insert(QStringLiteral("revision"), progress.value(QStringLiteral("revision")).toInteger() + 1);
        record.progressV2 = progress;
        // The step was written straight into the service's record, so the coordinator has to fetch
        // the account's state before the content is opened on it.
        runTask(coordinator->reconcileAccount(account));
        open();
        content->resize(c.size);
        const NativeSignupFlowV2::Page expected =
            QLatin1String(c.step) == QLatin1String("account") ? NativeSignupFlowV2::Page::account : NativeSignupFlowV2::Page::welcome;
        // The size is set before this wait, but the page itself may come later, so the geometry is
        // read only when the expected page is up and the coordinator is idle.
        QTRY_VERIFY_WITH_TIMEOUT(content->flow()->page() == expected && !coordinator->busy(), 10000);
        ASSERT_TRUE(content->flow()->pageWidget()->findChild<QScrollArea *>());
        // Lets pending layout work run, or the positions mapped below might be those from before
        // the resize.
        QCoreApplication::processEvents();
        QToolButton *menu = content->accountMenu();
        ASSERT_TRUE(menu->isVisible());
        // Both rectangles are mapped into the content's coordinates; in their own parents'
        // coordinates they could not be compared.
        const QRect drawn(menu->mapTo(content.get(), QPoint()), menu->size());
        const QScrollArea *scroll = content->flow()->pageWidget()->findChild<QScrollArea *>();
        const QRect page(scroll->mapTo(content.get(), QPoint()), scroll->size());
        EXPECT_FALSE(drawn.intersects(page)) << "menu " << drawn.y() << "-" << drawn.bottom() << ", page from " << page.y();
        EXPECT_GT(drawn.left(), content->width() / 2);
        // The menu keeps a margin on the right: at a width of 1200 its last column is at most
        // 1176.
        EXPECT_LE(drawn.right(), content->width() - 24);
        const bool framed = QLatin1String(c.step) == QLatin1String("account");
        EXPECT_EQ(content->flow()->shell()->brandBar()->isVisible(), framed);
        EXPECT_EQ(content->flow()->shell()->progressLine()->isVisible(), framed);
        // Seeing the menu is not enough: it must be inside the brand bar on the framed page and
        // outside it on the welcome page.
        EXPECT_EQ(content->flow()->shell()->brandBar()->isAncestorOf(menu), framed);
        EXPECT_EQ(content->flow()->shell()->accessoryBar()->isVisible(), !framed);
        saveUiShot(content->grab().toImage(),
                   QStringLiteral("signup-account-menu-%1-%2.png").arg(QLatin1String(c.step)).arg(c.size.width()));
        content.reset();
    }
}

TEST_F(DeferredContent, SignOutEndsTheSessionThroughTheAppModel)
{
    createAccount();
    ASSERT_TRUE(client().hasSessionCookie());
    // The cookie must be both in memory and on disk beforehand, or its absence after signing out
    // would say nothing.
    ASSERT_TRUE(sessionCookieOnDisk());
    m_draftV2 = true;
    open();
    content->signOutFromMenu();
    EXPECT_EQ(signIns, 1);
    EXPECT_FALSE(client().hasSessionCookie());
    // Checked apart from the client's memory, since a cookie left in the file would sign the
    // person in again at the next start.
    EXPECT_FALSE(sessionCookieOnDisk());
    EXPECT_EQ(app->session().phase(), AppModel::Phase::signedOut);
    // The app model's sign-out sets the half-made sign-up's draft aside.
    EXPECT_EQ(m_archived, 1);
}

TEST_F(DeferredContent, DeletionNeedsTheExactWord)
{
    createAccount();
    open();
    // Lower case, a space before, a space after and nothing at all: the word is compared as typed,
    // with no trimming and no change of case.
    for (const QString &typed : {QStringLiteral("delete"), QStringLiteral(" DELETE"), QStringLiteral("DELETE "), QString()}) {
        deleteWith(typed);
        EXPECT_FALSE(content->deleting()) << typed.toStdString();
    }
    // Gives a wrongly started deletion the chance to send its request before the requests are
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(countRequests("POST", "/api/account/delete"), 0);
    EXPECT_EQ(signIns, 0);
    // Cancel empties the field for the next time.
    content->askToDelete();
    content->deleteField()->setText(QStringLiteral("DEL"));
    content->cancelDeletion();
    content->askToDelete();
    EXPECT_TRUE(content->deleteField()->text().isEmpty());
}

TEST_F(DeferredContent, FinishedDeletionSignsOutAndRemovesTheDraftAndStagedNotes)
{
    createAccount();
    open();
    // The draft and the notes must exist first, so that their absence at the end is the work of
    // the deletion.
    ASSERT_TRUE(QFileInfo::exists(draftPath()));
    ASSERT_TRUE(QFileInfo::exists(stagePath));
    // The spy is set up before the deletion starts, so the signal cannot come before anyone
    // listens.
    QSignalSpy ended(content.get(), &NativeSignupContentV2::deletionEnded);
    deleteWith(QStringLiteral("DELETE"));
    EXPECT_TRUE(content->deleting());
    EXPECT_FALSE(content->accountMenu()->isEnabled());
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(countRequests("POST", "/api/account/delete"), 1);
    EXPECT_EQ(signIns, 1);
    EXPECT_FALSE(client().hasSessionCookie());
    EXPECT_FALSE(sessionCookieOnDisk());
    EXPECT_EQ(app->session().phase(), AppModel::Phase::signedOut);
    // Removed, not archived: nothing of the deleted account stays on disk.
    EXPECT_FALSE(QFileInfo::exists(draftPath()));
    // The pattern also catches a draft put aside under a longer name, which the check for the
    // exact path would miss.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("Signup"))).entryList({QStringLiteral("draft*")}, QDir::Files), QStringList());
    // The folder that held the staged file must go too, not just the file.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(stagePath).path()));
    // The account's folder carries its id in upper case, unlike the service's records, which use
    // the id as QUuid writes it.
    EXPECT_FALSE(QDir(stageRoot()).exists(QStringLiteral("Signup/notes/") + account.toString(QUuid::WithoutBraces).toUpper()));
}

TEST_F(DeferredContent, FailedDeletionShowsItsTextAndTheBannerClearsOnceInVirtualTime)
{
    createAccount();
    open();
    // Without its session the client's deletion request is turned down, which gives a failure
    // without any change to the service.
    client().clearSessionCookies();
    QSignalSpy ended(content.get(), &NativeSignupContentV2::deletionEnded);
    deleteWith(QStringLiteral("DELETE"));
    ASSERT_TRUE(ended.wait(10000));
    const QString failed = QString::fromUtf8(NativeSignupContentV2::kDeletionFailedText);
    EXPECT_EQ(content->state().message(), failed);
    EXPECT_TRUE(content->banner()->isVisible());
    EXPECT_EQ(content->banner()->text(), failed);
    saveUiShot(content->grab().toImage(), QStringLiteral("signup-content-deletion-failed.png"));
    EXPECT_FALSE(content->deleting());
    EXPECT_TRUE(content->accountMenu()->isEnabled());
    EXPECT_EQ(signIns, 0);
    // A failed deletion must leave the draft alone, since the account still exists.
    EXPECT_TRUE(QFileInfo::exists(draftPath()));

    // The same text again keeps the first timer.
    m_clock.advance(4000);
    // The second failure comes at 4000 with the same text. At 5999 the message still stands and at
    // 6000 it goes, six seconds after the first; a timer started anew would have kept it until
    // 10000.
    deleteWith(QStringLiteral("DELETE"));
    ASSERT_TRUE(ended.wait(10000));
    m_clock.advance(1999);
    EXPECT_TRUE(content->state().message().has_value());
    m_clock.advance(1);
    EXPECT_FALSE(content->state().message().has_value());
    EXPECT_FALSE(content->banner()->isVisible());
}

TEST_F(DeferredContent, BannerIsClickedAwayAndALateTimerChangesNothing)
{
    open();
    content->state().perform(failingStep);
    ASSERT_TRUE(waitUntil([&] { return content->state().message().has_value(); }, 5000));
    EXPECT_EQ(*content->state().message(), QString::fromUtf8(NativeSignupPageState::kStepFailedText));
    ASSERT_TRUE(content->banner()->isVisible());
    // The banner has to take mouse events itself, or the click below would go to the page beneath
    // it.
    EXPECT_FALSE(content->banner()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(content->banner()->accessibleDescription(), QStringLiteral("Dismisses this message"));
    EXPECT_LE(content->banner()->width(), 580);
    QTest::mouseClick(content->banner(), Qt::LeftButton);
    EXPECT_FALSE(content->state().message().has_value());
    EXPECT_FALSE(content->banner()->isVisible());
    content->state().setMessage(QStringLiteral("Something else"));
    // The clock has not moved since the first message, so its old timer and the new message's run
    // out at the same moment; after it the message must be gone.
    m_clock.advance(6000);
    EXPECT_FALSE(content->state().message().has_value());
}

TEST_F(DeferredContent, ActivationRefreshesOnlyAnAccountThatIsIdle)
{
    struct Case {
        const char *name;
        bool account;
        Qt::ApplicationState state;
        bool working;
        int fetches;
    };
    // The case without an account comes first, because the account made for the second stays for
    // the rest.
    const Case cases[] = {
        {"no account yet", false, Qt::ApplicationActive, false, 0},
        {"not active", true, Qt::ApplicationInactive, false, 0},
        {"while working", true, Qt::ApplicationActive, true, 0},
        {"idle account", true, Qt::ApplicationActive, false, 1},
    };
    bool made = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.account && !made) {
            createAccount();
            made = true;
        }
        open();
        if (c.working) {
            content->state().perform([clock = &m_clock](CancelToken) { return waitOnClock(clock); });
        }
        // Taken just before the activation, so that requests made earlier, by creating the account
        // or opening the content, are left out of the difference.
        const int before = countRequestsStartingWith("GET", "/api/");
        content->applicationStateChanged(c.state);
        // Frees the step in the working case, which waits on the clock; without it that round
        // could not come to rest.
        m_clock.advance(1000);
        ASSERT_TRUE(waitUntil([&] { return !content->state().working() && !coordinator->busy(); }, 5000));
        // Compares the number exactly, so an idle account that is asked for twice fails just as
        // one that is not asked for.
        EXPECT_EQ(countRequestsStartingWith("GET", "/api/") - before, c.fetches);
        EXPECT_FALSE(content->state().message().has_value());
        content.reset();
    }
}

// The first flow's content: its banner lets clicks through and stays.
class FirstContent : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        makeClient(true, false);
        coordinator = std::make_unique<NativeSignupCoordinator>(
            NativeSignupDraftStore(m_dir.filePath(QStringLiteral("Signup/draft.json"))), std::nullopt,
            NativeSignupCoordinator::Operations::through(client()), m_clock);
        NativeSignupContentServices services;
        services.api = &client();
        services.clock = &m_clock;
        content = std::make_unique<NativeSignupContent>(
            *coordinator, [] {}, [](QUuid) -> QCoro::Task<void> { co_return; }, services);
        // Cut as in the deferred fixture, so that a window of the test gaining or losing focus
        // does not send requests of its own.
        QObject::disconnect(qApp, &QGuiApplication::applicationStateChanged, content.get(), nullptr);
        content->resize(900, 700);
        content->show();
    }
    void TearDown() override
    {
        content.reset();
        coordinator.reset();
        ModelTest::TearDown();
    }
    std::unique_ptr<NativeSignupCoordinator> coordinator;
    std::unique_ptr<NativeSignupContent> content;
};

TEST_F(FirstContent, BannerLetsClicksThroughStaysAndGoesWhenTheNextStepStarts)
{
    content->state().perform(failingStep);
    ASSERT_TRUE(waitUntil([&] { return content->state().message().has_value(); }, 5000));
    ASSERT_TRUE(content->banner()->isVisible());
    EXPECT_TRUE(content->banner()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Neither the click nor a full minute of virtual time takes this banner away, unlike the
    // deferred flow's, which goes after either.
    QTest::mouseClick(content->banner(), Qt::LeftButton);
    m_clock.advance(60000);
    EXPECT_TRUE(content->state().message().has_value());
    EXPECT_TRUE(content->banner()->isVisible());
    // An empty step is enough: the message goes at its start, so nothing has to be waited for.
    content->state().perform([](CancelToken) -> QCoro::Task<void> { co_return; });
    EXPECT_FALSE(content->state().message().has_value());
    EXPECT_FALSE(content->banner()->isVisible());
}

TEST_F(FirstContent, ActivationWithoutAnAccountAsksNothing)
{
    const int before = countRequestsStartingWith("GET", "/api/");
    content->applicationStateChanged(Qt::ApplicationActive);
    QCoreApplication::processEvents();
    EXPECT_FALSE(content->state().working());
    EXPECT_EQ(countRequestsStartingWith("GET", "/api/"), before);
}

// The first flow's content around its e-mail step, wide and narrow, in both phases and with its
// banner: the banner's panel and ink, and the step's label, texts and rows as the design has them.
TEST_F(FirstContent, ScreenshotsOfTheEmailStepAndTheBannerWideAndNarrow)
{
    content.reset();
    const SignupChallengeFactory installed = installedSignupChallenge();
    SignupChallengeResult report;
    // Puts a plain widget in place of the web view and keeps the callback, so the test itself
    // decides when the check passes. It refers to a local variable and therefore must not stay
    // installed beyond this test.
    installedSignupChallenge() = [&report](SignupChallengeResult result, QWidget *parent) {
        report = std::move(result);
        auto *check = new QWidget(parent);
        check->setObjectName(QStringLiteral("challenge"));
        return check;
    };
    NativeSignupDraft draft = coordinator->draft();
    draft.stage = NativeSignupDraft::Stage::email;
    draft.progress.name = QStringLiteral("Ada");
    coordinator->setDraft(draft);
    NativeSignupContentServices services;
    services.api = &client();
    services.clock = &m_clock;
    content = std::make_unique<NativeSignupContent>(*coordinator, [] {}, [](QUuid) -> QCoro::Task<void> { co_return; },
                                                    services);
    QObject::disconnect(qApp, &QGuiApplication::applicationStateChanged, content.get(), nullptr);
    content->resize(1100, 820);
    content->show();
    NativeSignupEmailView *page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = content->findChild<NativeSignupEmailView *>()) != nullptr; }, 5000));
    // The previous factory goes back as soon as the page, and with it the check, has been built.
    installedSignupChallenge() = installed;

    // Takes the current state in both widths. Widgets that are hidden in the present phase are
    // passed over, since their geometry means nothing.
    const auto shoot = [&](const char *name) {
        for (const QSize size : {QSize(1100, 820), QSize(480, 820)}) {
            content->resize(size);
            QApplication::processEvents();
            const QImage image = content->grab().toImage();
            // The image must have the window's size, so a content whose minimum width were above
            // 480 would fail here.
            EXPECT_EQ(image.size(), size);
            // Nothing of the step is cut off at the side of a narrow window.
            for (QWidget *row : {static_cast<QWidget *>(page->headline()), static_cast<QWidget *>(page->primary())}) {
                if (row->isVisible()) {
                    const QRect inContent(row->mapTo(content.get(), QPoint()), row->size());
                    EXPECT_TRUE(content->rect().contains(inContent)) << name << " " << size.width();
                }
            }
            saveUiShot(image, QStringLiteral("classic-content-%1-%2.png").arg(QLatin1String(name)).arg(size.width()));
        }
    };

    // The e-mail phase, before the check reports.
    EXPECT_EQ(page->headline()->text(), QStringLiteral("What\u2019s your email?"));
    // Said for someone on a Linux computer, not for a Mac and an iPhone.
    EXPECT_EQ(page->subtitle()->text(), QStringLiteral("Your library will follow you across this computer, your phone, and the web."));
    EXPECT_TRUE(page->retryButton()->isVisible());
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("challenge"))->height(), 110);
    EXPECT_LE(page->primary()->parentWidget()->maximumWidth(), 520);
    shoot("email");

    // The code phase after a send, with its message line and resend row.
    QTest::keyClicks(page->emailField(), QStringLiteral("ada@example.com"));
    // The callback is set only when the step has asked the factory for its check, so this also
    // shows that the check was built.
    ASSERT_TRUE(report);
    report(true, passedChallenge());
    QTest::mouseClick(page->primary(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->model()->busy(); }, 5000));
    EXPECT_EQ(page->headline()->text(), QStringLiteral("Check your email"));
    EXPECT_EQ(page->messageLabel()->text(), QStringLiteral("Code sent. Check your inbox."));
    // Still the full 60 seconds, because the manual clock does not move between the send and this
    // check.
    EXPECT_EQ(page->resendButton()->text(), QStringLiteral("Resend in 60s"));
    shoot("code");

    // A failed step: the banner over the bottom edge, ink on the panel, at most 580 wide with
    // its 16-point margin, and clicks pass through it.
    content->state().perform(failingStep);
    ASSERT_TRUE(waitUntil([&] { return content->state().message().has_value(); }, 5000));
    for (const int width : {1100, 480}) {
        content->resize(width, 820);
        QApplication::processEvents();
        SignupMessageBanner *banner = content->banner();
        ASSERT_TRUE(banner->isVisible());
        const QRect box(banner->mapTo(content.get(), QPoint()), banner->size());
        EXPECT_LE(box.width(), 580) << width;
        // The margin decides in the narrow window: 480 less 32 leaves 448. In the wide one the
        // limit of 580 is the smaller.
        EXPECT_LE(box.width(), content->width() - 2 * 16) << width;
        // QRect's bottom is the last row inside the box, hence the extra one: at a height of 820
        // it is row 803.
        EXPECT_EQ(box.bottom(), content->height() - 16 - 1) << width;
        // One pixel of play, because a box of odd width cannot be centred exactly in an even one.
        EXPECT_NEAR(box.center().x(), content->width() / 2, 1) << width;
        const QImage image = content->grab().toImage();
        // The panel inside the padding before the text, half way down.
        const QColor panel = image.pixelColor(box.left() + 6, box.center().y());
        EXPECT_EQ(panel, QColor(22, 22, 19)) << width;
        saveUiShot(image, QStringLiteral("classic-content-banner-%1.png").arg(width));
    }
}

// From "I'm new" to the library through the real host, the installed contents and every page,
// against the development service.
class DeferredSignupToTheLibrary : public SignupServicesTest {
protected:
    // Finds a card by its exact text and clicks the first match. A missing card is reported
    // without stopping the test, as the function cannot end its caller; the steps after it then
    // fail in turn.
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
};

TEST_F(DeferredSignupToTheLibrary, FromImNewThroughEveryPageIntoTheLibrary)
{
    using Step = OnboardingProgressV2::Step;
    makeClient(true, true);
    std::unique_ptr<AppModel> app = makeModel();
    // The contents must be installed before the host is prepared, since the host gets its page
    // through them.
    installContents(contentServices(app.get()));
    const NativeSignupEnvironment environment = this->environment(true);
    AppModel *model = app.get();
    // The model's address is captured, not the owning pointer; the host is declared after the
    // model and so is destroyed before it.
    NativeSignupHostV2 host([] {}, [model](QUuid account) { return model->sessionFlow().finishNativeSignup(account); },
                            environment);
    host.resize(1100, 820);
    runTask(host.prepare());
    ASSERT_TRUE(host.ready());
    host.show();
    // The cast gives null for any other widget, so it also checks that the installed deferred
    // content is the one in use.
    auto *content = qobject_cast<NativeSignupContentV2 *>(host.content());
    ASSERT_TRUE(content);
    NativeSignupFlowV2 &flow = *content->flow();
    NativeSignupCoordinatorV2 &coordinator = *host.coordinator();

    // The questions.
    ASSERT_EQ(flow.page(), NativeSignupFlowV2::Page::introduction);
    QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
    QTest::keyClicks(flow.nameField(), QStringLiteral("Ada"));
    // Return in the name field moves on just as the button does, which the step checked below
    // proves.
    QTest::keyClick(flow.nameField(), Qt::Key_Return);
    ASSERT_EQ(coordinator.draft().progress.step, Step::role);
    tap(flow, QStringLiteral("I\u2019m working"));
    QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
    tap(flow, QStringLiteral("Catching up on meetings"));
    QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
    tap(flow, QStringLiteral("Pursuing a hobby"));
    QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
    tap(flow, QStringLiteral("My ideas are scattered"));
    QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
    // Pressed without tapping a card first: this page is passed with no answer given.
    QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
    tap(flow, QStringLiteral("I\u2019m unsure how my data is used"));
    QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
    QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
    ASSERT_EQ(coordinator.draft().progress.step, Step::personal);

    // "A good place to start", then the account step.
    auto *goodPlace = waitForPage<SignupGoodPlacePage>(flow);
    ASSERT_TRUE(goodPlace);
    QTest::mouseClick(goodPlace->primary(), Qt::LeftButton);
    auto *accountPage = waitForPage<NativeSignupAccountView>(flow);
    ASSERT_TRUE(accountPage);
    ASSERT_TRUE(m_challenge);
    // Reports the check as passed by hand, before the form is sent.
    m_challenge(true, passedChallenge());
    QTest::keyClicks(accountPage->emailField(), QStringLiteral("ada.new@example.com"));
    QTest::keyClicks(accountPage->passwordField(), QStringLiteral("correct horse battery"));
    QTest::mouseClick(accountPage->primary(), Qt::LeftButton);
    // Once the account exists the step offers to go on.
    ASSERT_TRUE(waitUntil([&] {
        // The page is fetched again on every poll, since the flow may have replaced it, and the
        // cast gives null while another page is up.
        accountPage = qobject_cast<NativeSignupAccountView *>(flow.pageWidget());
        return coordinator.draft().accountID && !coordinator.busy() && accountPage && accountPage->continueButton()
            && accountPage->continueButton()->isVisible();
    }, 10000));
    QTest::mouseClick(accountPage->continueButton(), Qt::LeftButton);

    // The Apple Notes offer, left for later, then the welcome page into the library.
    auto *offer = waitForPage<SignupNotesOfferPage>(flow);
    ASSERT_TRUE(offer) << int(flow.page()) << " " << accountPage->model()->canSubmit() << " "
                       << accountPage->messageLabel()->text().toStdString() << " "
                       << content->state().message().value_or(QString()).toStdString() << " busy "
                       << coordinator.busy() << " account " << coordinator.draft().accountID.has_value() << " step "
                       << int(coordinator.draft().progress.step) << " posts " << countRequestsStartingWith("POST", "/api/auth");
    ASSERT_TRUE(coordinator.draft().accountID.has_value());
    EXPECT_TRUE(content->accountMenu()->isVisible());
    QTest::mouseClick(offer->laterButton(), Qt::LeftButton);
    auto *welcome = waitForPage<SignupWelcomePage>(flow);
    ASSERT_TRUE(welcome);
    // While the content is blocked a press on the welcome page might not count, so the click waits
    // for it to be free.
    ASSERT_TRUE(waitUntil([&] { return !content->state().blocked(); }, 10000));
    QTest::mouseClick(welcome->primary(), Qt::LeftButton);
    // The end is judged by the app model, not by the page: only a finished sign-up takes it to the
    // signed-in phase.
    ASSERT_TRUE(waitUntil([&] { return app->session().phase() == AppModel::Phase::signedIn; }, 20000))
        << content->state().message().value_or(QString()).toStdString();
    EXPECT_FALSE(content->state().message().has_value());
    const dev::DevAccountSignup *record =
        service().state().signup.find(coordinator.draft().accountID->toString(QUuid::WithoutBraces));
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->progressV2.has_value());
    // The name typed on the first question has come through every later step into the service's
    // own record.
    EXPECT_EQ(record->progressV2->value(QStringLiteral("name")).toString(), QStringLiteral("Ada"));
}

} // namespace
} // namespace quillary::test
