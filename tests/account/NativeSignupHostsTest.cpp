/*
 * Exercises the screens that lead into sign-up against the fixture's service and real draft files
 * in a temporary folder. A case first arranges the switches, the session and the draft on disk,
 * then lets a host prepare; the host reads the draft, asks the service where it needs to, and ends
 * up either with a coordinator and its content or with one fixed error text. The entry page tests
 * sit one level higher and check which host the switches lead to. The client and its contents must
 * be made before an environment, which keeps a pointer to that client.
 */
#include "account/NativeSignupEntry.h"
#include "account/NativeSignupHosts.h"
#include "account/NativeSignupContents.h"
#include "account/NativeSignupFlowV2.h"
#include "account/NativeSignupVerificationView.h"
#include "account/SignupStatusPage.h"

#include "SignupServicesFixture.h"
#include "app/ui/UiShots.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QLabel>
#include <QTest>

namespace quillary::test {
namespace {

// The finish callback for hosts whose tests do not look at finishing. The co_return makes this a
// coroutine, so it yields a real task that is simply done.
QCoro::Task<void> noFinish(QUuid)
{
    co_return;
}

// Decoded once from the host's UTF-8 text, so both host generations are held to the same sentence.
const QString kFailed = QString::fromUtf8(NativeSignupHostBase::kResumeFailedText);

// Adds draft files, switches and a breakable data folder to the service fixture. GoogleTest builds
// a new object for each test, so folderMissing starts out false every time, but cases inside one
// test share it.
class SignupHosts : public SignupServicesTest {
protected:
    // A fresh client with these switches, and the app's sign-up contents over it.
    void makeClientWithContents(bool nativeSignup, bool deferredSignup)
    {
        makeClient(nativeSignup, deferredSignup);
        NativeSignupContentServices services = contentServices(nullptr);
        // The contents are installed without a sign-out action; no test here signs out through
        // them.
        services.signOut = {};
        installContents(services);
    }
    QString folder() const { return m_dir.filePath(QStringLiteral("Signup")); }
    // Both stores live in one folder and differ only in the file name. environment() names
    // draft.json alone, yet the deferred host is expected to find draft-v2.json beside it.
    NativeSignupDraftStore storeV1() const { return {folder() + QStringLiteral("/draft.json")}; }
    NativeSignupDraftStoreV2 storeV2() const { return {folder() + QStringLiteral("/draft-v2.json")}; }

    // Native sign-up is fixed to on here, and a test that needs it off replaces that function
    // afterwards. The functions are asked when called, not when the environment is built.
    NativeSignupEnvironment environment(bool deferred)
    {
        NativeSignupEnvironment environment;
        // Points at the client of this moment. makeClientWithContents() makes another one, so an
        // environment from before that call must not be used after it.
        environment.api = &client();
        environment.clock = &m_clock;
        // Looks at folderMissing on each call, so a test can flip the flag under a living host and
        // have the next preparation succeed.
        environment.draftFile = [this] {
            if (folderMissing) {
                throw std::runtime_error("no data folder");
            }
            return folder() + QStringLiteral("/draft.json");
        };
        environment.nativeSignupEnabled = [] { return true; };
        environment.deferredSignupEnabled = [deferred] { return deferred; };
        return environment;
    }
    // Puts raw bytes where a draft belongs, past the store, so that a draft can be too large or
    // broken. The folder is made first because the prepare tests delete it before each case.
    void writeBytes(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(folder());
        QFile file(path);
        // In a helper this assertion leaves only the helper; the calling test carries on with the
        // failure recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file and an empty one both give an empty array. Comparing before and after
    // therefore also works for a case with no draft at all.
    QByteArray readBytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The log keeps growing during a test, so callers compare two readings and do not expect a
    // fixed number.
    int onboardingRequests() { return countRequestsStartingWith("GET", "/api/me/onboarding"); }

    bool folderMissing = false;
};

// A ready host has a coordinator and no error; a failed one has the resume text and has left the
// draft's bytes alone.
enum class Outcome { ready, failed };

TEST_F(SignupHosts, DeferredHostPreparePaths)
{
    const QUuid demo = QUuid::fromString(demoId());
    // A random id, so it cannot be the demo account's: a draft carrying it belongs to somebody
    // other than the session.
    const QUuid stranger = QUuid::createUuid();
    struct Case {
        const char *name;
        // Runs after the folder was emptied and before the host exists, so what it writes is the
        // first thing the host finds.
        std::function<void()> arrange;
        Outcome outcome;
        std::optional<QUuid> account; // of the ready coordinator
    };
    // The cases separate two kinds of trouble. A draft that belongs to an account without a
    // matching session, or a failure to reach folder or service, ends in the error text; a draft
    // that is itself unusable gives way to a new one. The large draft is 16385 bytes, one more
    // than 16 KiB (16 * 1024 = 16384).
    const std::vector<Case> cases = {
        {"no draft, no session: the visitor goes on", [] {}, Outcome::ready, std::nullopt},
        {"signed in: the new draft is linked", [this] { signInDemo(); }, Outcome::ready, demo},
        {"a draft of an account, no session",
         [this, stranger] {
             // Saved through the same store type and clock as the host's, so only the foreign
             // account id sets this draft apart from an ordinary one.
             NativeSignupDraftV2 draft = NativeSignupDraftV2::fresh(m_clock.now());
             draft.accountID = stranger;
             storeV2().save(draft, m_clock.now());
         },
         Outcome::failed, std::nullopt},
        {"a draft of another account than the session's",
         [this, stranger] {
             NativeSignupDraftV2 draft = NativeSignupDraftV2::fresh(m_clock.now());
             draft.accountID = stranger;
             storeV2().save(draft, m_clock.now());
             signInDemo();
         },
         Outcome::failed, std::nullopt},
        // Refused for what it holds, a draft used to fail every attempt: now it is set aside.
        {"a draft too large", [this] { writeBytes(storeV2().fileURL, QByteArray(16385, ' ')); }, Outcome::ready,
         std::nullopt},
        {"a draft that does not decode", [this] { writeBytes(storeV2().fileURL, "{\"version\":2"); }, Outcome::ready,
         std::nullopt},
        {"no data folder", [this] { folderMissing = true; }, Outcome::failed, std::nullopt},
        {"service out of reach, signed in",
         [this] {
             // Sign in while the service still listens; the other way round there would be no
             // session to prepare with.
             signInDemo();
             service().stopListening();
         },
         Outcome::failed, std::nullopt},
    };
    for (const Case &c : cases) {
        makeClientWithContents(false, true);
        // Without this a draft left by one case, such as the one linked to the demo account, would
        // be found by the next.
        QDir(folder()).removeRecursively();
        folderMissing = false;
        c.arrange();
        // Read after arranging and before the host is made, so a difference later can only come
        // from the preparation.
        const QByteArray before = readBytes(storeV2().fileURL);
        // This host is not shown, since showing starts a preparation of its own; the only one here
        // is the call below.
        NativeSignupHostV2 host([] {}, noFinish, environment(true));
        runTask(host.prepare());
        EXPECT_FALSE(host.preparing()) << c.name;
        if (c.outcome == Outcome::ready) {
            // Has to stop the test on failure, because the lines below reach through the
            // coordinator.
            ASSERT_TRUE(host.ready()) << c.name;
            EXPECT_EQ(host.error(), std::nullopt) << c.name;
            // Both sides are optional: a visitor's draft matches with nullopt on each, the
            // signed-in one with the demo id on each.
            EXPECT_EQ(host.coordinator()->draft().accountID, c.account) << c.name;
            EXPECT_NE(host.content(), nullptr) << c.name;
        } else {
            EXPECT_FALSE(host.ready()) << c.name;
            EXPECT_EQ(host.error(), kFailed) << c.name;
            // The draft stays for the next attempt, as the text says.
            EXPECT_EQ(readBytes(storeV2().fileURL), before) << c.name;
        }
        // Only the out-of-reach case stops the service, but the cases after it would inherit that.
        if (!service().isListening()) {
            service().resumeListening();
        }
        // Drops the session too, otherwise the case after a signed-in one would no longer be about
        // a visitor without an account.
        client().clearSessionCookies();
    }
}

// The first host asks the service only when the draft names an account; a draft without one is
// continued from the file alone. None of the cases signs in, so an account in a draft stands for
// an expired session.
TEST_F(SignupHosts, FirstHostPreparePaths)
{
    const QUuid stranger = QUuid::createUuid();
    auto answered = [this](NativeSignupDraft draft) { storeV1().save(draft, m_clock.now()); };
    struct Case {
        const char *name;
        std::function<void()> arrange;
        Outcome outcome;
        // Whether the preparation has a reason to ask the service, not whether a request arrives
        // there. With the service stopped the two differ.
        bool network;
        // Left empty for the failed case; it is dereferenced only in the ready branch.
        std::optional<NativeSignupDraft::Stage> stage;
    };
    const std::vector<Case> cases = {
        {"no draft: a new flow without a request", [] {}, Outcome::ready, false, NativeSignupDraft::Stage::introduction},
        {"a draft without an account continues without a request",
         [&] {
             // No account id is set, so the stage in the file is expected back unchanged: code in,
             // code out.
             NativeSignupDraft draft = NativeSignupDraft::fresh(m_clock.now());
             draft.stage = NativeSignupDraft::Stage::code;
             draft.progress.name = QStringLiteral("Ada");
             answered(draft);
         },
         Outcome::ready, false, NativeSignupDraft::Stage::code},
        {"a draft of an account whose session expired restarts at the e-mail step",
         [&] {
             // Account and stage are lost with the session, but the name already given must
             // survive the restart.
             NativeSignupDraft draft = NativeSignupDraft::fresh(m_clock.now());
             draft.accountID = stranger;
             draft.stage = NativeSignupDraft::Stage::questionnaire;
             draft.progress.name = QStringLiteral("Ada");
             answered(draft);
         },
         Outcome::ready, true, NativeSignupDraft::Stage::email},
        {"a draft of an account, service out of reach",
         [&] {
             NativeSignupDraft draft = NativeSignupDraft::fresh(m_clock.now());
             draft.accountID = stranger;
             answered(draft);
             service().stopListening();
         },
         Outcome::failed, true, std::nullopt},
        {"a draft too large starts afresh", [this] { writeBytes(storeV1().fileURL, QByteArray(16385, ' ')); },
         Outcome::ready, false, NativeSignupDraft::Stage::introduction},
        {"an undecodable draft starts afresh", [this] { writeBytes(storeV1().fileURL, "[]"); }, Outcome::ready, false,
         NativeSignupDraft::Stage::introduction},
    };
    for (const Case &c : cases) {
        makeClientWithContents(true, false);
        QDir(folder()).removeRecursively();
        c.arrange();
        const QByteArray before = readBytes(storeV1().fileURL);
        // Taken after arranging, so that requests made by the arrangement are not put down to the
        // host.
        const int requests = onboardingRequests();
        NativeSignupHost host([] {}, noFinish, environment(false));
        runTask(host.prepare());
        // For the unreachable case this reads true && false: the host tried, but nothing could be
        // logged, so the count must not have grown.
        EXPECT_EQ(onboardingRequests() > requests, c.network && service().isListening()) << c.name;
        if (c.outcome == Outcome::ready) {
            ASSERT_TRUE(host.ready()) << c.name;
            EXPECT_EQ(host.coordinator()->draft().stage, *c.stage) << c.name;
            // Holds for each ready case, also the one that began with an account: its id is
            // dropped with the expired session.
            EXPECT_FALSE(host.coordinator()->draft().accountID) << c.name;
            // Only the expired-session case ends at this stage, so the check for the kept name
            // applies to it alone.
            if (c.stage == NativeSignupDraft::Stage::email) {
                EXPECT_EQ(host.coordinator()->draft().progress.name, QStringLiteral("Ada")) << c.name;
            }
        } else {
            EXPECT_EQ(host.error(), kFailed) << c.name;
            EXPECT_EQ(readBytes(storeV1().fileURL), before) << c.name;
        }
        if (!service().isListening()) {
            service().resumeListening();
        }
    }
}

// Takes one host through waiting, failure, retry and success, then out by its sign-in link. The
// missing folder causes the first failure, since it needs no request and leaves the service free
// for the retry.
TEST_F(SignupHosts, TheWaitingScreenAndItsButtons)
{
    makeClientWithContents(false, true);
    folderMissing = true;
    int signIns = 0;
    NativeSignupHostV2 host([&] { ++signIns; }, noFinish, environment(true));
    host.resize(900, 600);
    SignupStatusPage *status = host.statusPage();
    // Before the appearance task: "Getting ready…" with both buttons, no spinner.
    EXPECT_EQ(status->text()->text(), QStringLiteral("Getting ready\u2026"));
    // The host is not shown yet, so isVisible() would be false for every child. isVisibleTo()
    // tells whether the child would be seen once the host is.
    EXPECT_FALSE(status->spinner()->isVisibleTo(&host));
    EXPECT_TRUE(status->tryAgainButton()->isVisibleTo(&host));
    saveUiShot(host.grab().toImage(), QStringLiteral("host-getting-ready.png"));

    // Showing it prepares once; the failure offers both buttons again.
    host.show();
    // Not preparing alone would not do, because that is also true before the preparation starts;
    // the error shows that it ran.
    ASSERT_TRUE(waitUntil([&] { return !host.preparing() && host.error(); }));
    EXPECT_EQ(status->text()->text(), kFailed);
    EXPECT_TRUE(status->tryAgainButton()->isVisible());
    saveUiShot(host.grab().toImage(), QStringLiteral("host-failed.png"));

    // "Try again" twice quickly runs one preparation, which now succeeds.
    folderMissing = false;
    // Holds the answer back long enough for the preparing state to be looked at and for a second
    // attempt to fall into it.
    service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/me/onboarding/v2"), 200);
    const int before = countRequests("GET", "/api/me/onboarding/v2");
    QTest::mouseClick(status->tryAgainButton(), Qt::LeftButton);
    EXPECT_TRUE(host.preparing());
    EXPECT_TRUE(status->spinner()->isVisible());
    EXPECT_FALSE(status->tryAgainButton()->isVisible());
    saveUiShot(host.grab().toImage(), QStringLiteral("host-preparing.png"));
    // The button is hidden by now, so the second attempt calls prepare() directly. The task is
    // kept in a variable so that it lives until the first one is done.
    QCoro::Task<void> second = host.prepare();
    ASSERT_TRUE(waitUntil([&] { return host.ready(); }));
    // One request for two attempts: a second preparation of its own would have made it before + 2.
    EXPECT_EQ(countRequests("GET", "/api/me/onboarding/v2"), before + 1);
    saveUiShot(host.grab().toImage(), QStringLiteral("host-ready.png"));

    // The sign-up's own way back to sign-in leaves through the host.
    auto *content = qobject_cast<NativeSignupContentV2 *>(host.content());
    ASSERT_NE(content, nullptr);
    // Clicked deep inside the sign-up's own shell, yet it must arrive at the callback given to the
    // host's constructor.
    QAbstractButton *signInLink = content->flow()->shell()->signInLink();
    ASSERT_TRUE(signInLink->isVisible());
    QTest::mouseClick(signInLink, Qt::LeftButton);
    // Exactly one also shows that neither the failure nor the retry had called back to sign-in.
    EXPECT_EQ(signIns, 1);
}

// Destroys a host between its request and the answer. The coroutine outlives it and must notice
// that on waking up.
TEST_F(SignupHosts, AHostThatGoesWhilePreparingLeavesNothingBehind)
{
    makeClientWithContents(false, true);
    // With a session a completed preparation links a new draft to the account, so there would be
    // something on disk to find if it ran on.
    signInDemo();
    service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/me/onboarding/v2"), 300, 1);
    auto host = std::make_unique<NativeSignupHostV2>([] {}, noFinish, environment(true));
    // The task is held outside the host, so the test can still wait for its end after the host is
    // gone.
    QCoro::Task<void> preparing = host->prepare();
    EXPECT_TRUE(host->preparing());
    host.reset();
    // The late answer ends the task without touching the host or keeping a coordinator.
    runTask(std::move(preparing));
    EXPECT_FALSE(NativeSignupDraftStoreV2{folder() + QStringLiteral("/draft-v2.json")}.exists());
}

// Runs all four combinations of the two switches. Either one opens the choice page, and the
// deferred switch decides the host, also when both are on.
TEST_F(SignupHosts, EntryChoiceAndSwitches)
{
    struct Case {
        bool native;
        bool deferred;
        bool choice;
        bool deferredHost;
    };
    const Case cases[] = {
        {false, false, false, false},
        {true, false, true, false},
        {false, true, true, true},
        {true, true, true, true},
    };
    for (const Case &c : cases) {
        makeClientWithContents(c.native, c.deferred);
        NativeSignupEnvironment env = environment(c.deferred);
        env.nativeSignupEnabled = [c] { return c.native; };
        int started = 0;
        // Filled only when the entry asks for its sign-in screen, so being empty shows that the
        // screen has not been made.
        std::function<void()> startSignup;
        // A bare widget is enough here, as the checks only compare its address.
        auto *signIn = new QWidget();
        NativeSignupEntry entry(
            noFinish,
            [&](std::function<void()> start) {
                startSignup = std::move(start);
                return signIn;
            },
            env);
        entry.resize(1000, 700);
        entry.show();
        if (!c.choice) {
            // Only the sign-in screen; its link for creating an account does nothing.
            EXPECT_EQ(entry.currentPage(), signIn);
            // Can be called already, because without a choice page the sign-in screen is made at
            // once.
            startSignup();
            EXPECT_EQ(entry.currentPage(), signIn);
            EXPECT_EQ(entry.router(), nullptr);
            continue;
        }
        EXPECT_EQ(entry.route(), NativeSignupEntry::Route::choice);
        EXPECT_EQ(entry.signupChoice()->text(), QStringLiteral("I\u2019m new"));
        EXPECT_EQ(entry.loginChoice()->text(), QStringLiteral("I have an account"));
        if (c.native && !c.deferred) {
            saveUiShot(entry.grab().toImage(), QStringLiteral("entry-choice.png"));
        }
        // The sign-in screen is made on the first visit to its route; its link then starts sign-up.
        EXPECT_FALSE(startSignup);
        entry.setRoute(NativeSignupEntry::Route::login);
        EXPECT_EQ(entry.signInContent(), signIn);
        startSignup();
        // Starting sign-up creates the router, and going back to login removes it again, so an
        // abandoned sign-up leaves no host in the entry.
        ASSERT_NE(entry.router(), nullptr);
        // The cast gives null for a host of the first generation, so the comparison tells the two
        // apart. With native on and deferred off it must be null.
        EXPECT_EQ(qobject_cast<NativeSignupHostV2 *>(entry.router()->host()) != nullptr, c.deferredHost);
        entry.setRoute(NativeSignupEntry::Route::login);
        EXPECT_EQ(entry.router(), nullptr);
        saveUiShot(entry.grab().toImage(), QStringLiteral("entry-login.png"));
        ++started;
    }
}

// An account the gate sent back for its address: the prepared host shows the verification
// page, which goes on to the library once the mailed code is in.
TEST_F(SignupHosts, AnAccountThatMustVerifyGetsThePageAndLeavesWithTheCode)
{
    makeClientWithContents(false, true);
    const QString email = QStringLiteral("late@quillary.test");
    addAccount(email, QStringLiteral("pass-word-1"));
    // Signed in before the record below is changed, so the session exists by the time the account
    // is held for verification.
    signInClient(email, QStringLiteral("pass-word-1"));
    // Enrolled, past its deadline: the service holds it at the verification step.
    dev::DevAccountSignup &record = service().state().signup.of(service().state().findAccountByEmail(email)->id);
    record.origin = dev::DevSignupOrigin::password;
    record.verificationEnrolled = true;
    record.claimedEmail = email;
    record.contactState = QStringLiteral("unverified");
    // Uses the system's time, unlike the drafts above, which are dated by the fixture's clock.
    record.deadline = QDateTime::currentDateTimeUtc().addDays(-1);
    // Its sign-up itself was finished.
    record.progressV2 = QJsonObject{{"version", 2}, {"revision", 3}, {"name", "Late"}, {"roles", QJsonArray()},
                                    {"goals", QJsonArray()}, {"friction", ""}, {"time_loss", QJsonArray()},
                                    {"concerns", QJsonArray()}, {"step", "complete"}};

    QList<QUuid> finished;
    // A plain lambda that hands on the task of noFinish. The account is recorded during the call
    // itself, and the captured list is not needed after a suspension.
    auto finish = [&finished](QUuid account) -> QCoro::Task<void> {
        finished.append(account);
        return noFinish(account);
    };
    NativeSignupHostV2 host([] {}, finish, environment(true));
    host.resize(1000, 760);
    host.show();
    ASSERT_TRUE(waitUntil([&] { return host.ready(); }));
    auto *content = qobject_cast<NativeSignupContentV2 *>(host.content());
    ASSERT_NE(content, nullptr);
    auto *page = waitForPage<NativeSignupVerificationView>(*content->flow());
    ASSERT_NE(page, nullptr);
    // The page fetches the account's status first, and the button for sending exists only after
    // that.
    ASSERT_TRUE(waitUntil([&] { return page->model()->presentation() == NativeSignupVerificationModel::Presentation::awaitingCode; }));
    EXPECT_EQ(page->claimedEmail()->text(), email);
    saveUiShot(host.grab().toImage(), QStringLiteral("verification-awaiting.png"));

    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    // Waits for the send to be over as well, so that the code is in the service's state before it
    // is looked up.
    ASSERT_TRUE(waitUntil([&] { return page->model()->presentation() == NativeSignupVerificationModel::Presentation::codeEntry && !page->model()->busy(); }));
    const std::optional<QString> code = service().state().signup.lastCodeFor(email, QStringLiteral("verification_code"));
    ASSERT_TRUE(code);
    QTest::keyClicks(page->codeField(), *code);
    saveUiShot(host.grab().toImage(), QStringLiteral("verification-code.png"));
    QTest::mouseClick(page->verifyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    // The id handed to finish must be that of the held account, which the host knows only through
    // the session.
    EXPECT_EQ(finished.first(), QUuid::fromString(service().state().findAccountByEmail(email)->id));
}

} // namespace
} // namespace quillary::test
