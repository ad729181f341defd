/*
 * Tests the coordinators of both sign-up flows against a fake service and real draft files in a
 * temporary directory. A test usually stores a draft, sets the fake's answers, builds a
 * coordinator and runs one operation, then compares the draft in memory, the draft on disk and the
 * busy flag. Refusals are read through refusal(), which turns a thrown SignupError into its kind.
 * The fake's latch keeps an operation open while a test tries a second one or cancels the first.
 */
#include "app/model/NativeSignupCoordinator.h"

#include "api/APIError.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

#include <QCoroSignal>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::runTask;

const QUuid kUser = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
const QUuid kOther = QUuid::fromString(QStringLiteral("99999999-2222-3333-4444-555555555555"));

// The service as the coordinators see it: answers set by the test, calls counted, and a latch
// that holds every answer until the test lets it go.
class FakeOnboarding : public QObject {
    Q_OBJECT
public:
    // The two versions order their fields differently: this snapshot takes the address before the
    // user, the first flow's takes the user before the address. The empty last field means that
    // the service holds no progress yet.
    OnboardingSnapshotV2 snapshotV2{QStringLiteral("ada@example.com"), kUser, std::nullopt};
    SignupAccessV2 accessV2{kUser, SignupAccessV2::Destination::signup};
    OnboardingSnapshot snapshotV1{kUser, QStringLiteral("ada@example.com"), std::nullopt};
    SignupAccess accessV1{kUser, SignupAccess::Destination::signup};
    // The stored copy of a save; by default the sent progress one revision up.
    std::function<OnboardingProgressV2(OnboardingProgressV2)> storeV2 = [](OnboardingProgressV2 p) {
        ++p.revision;
        return p;
    };
    std::function<OnboardingProgress(OnboardingProgress)> storeV1 = [](OnboardingProgress p) { return p; };
    // Thrown by each call, fetch or save, until a test resets it.
    std::optional<APIError> failure;
    bool holding = false;
    int snapshots = 0;
    int accesses = 0;
    int saves = 0;

    // The signal is queued, so a waiting call goes on from the event loop and not inside
    // release(). The test has to run the loop afterwards, as waitUntil does.
    void release()
    {
        holding = false;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT released(); }, Qt::QueuedConnection);
    }

    QCoro::Task<void> answerLater()
    {
        // The latch is checked again after each signal, so a call goes on waiting if the test has
        // closed it once more. With the latch open the call never suspends.
        while (holding) {
            co_await qCoro(this, &FakeOnboarding::released);
        }
        if (failure) {
            throw *failure;
        }
    }
    QCoro::Task<OnboardingSnapshotV2> fetchSnapshotV2()
    {
        // Counted before the wait, so held and failing calls count too.
        ++snapshots;
        co_await answerLater();
        // Read after the wait: a test may change the answer while the call is held, and the caller
        // gets the new one.
        const auto answer = snapshotV2;
        co_return answer;
    }
    // The id asked for is ignored; a test makes the decision belong to someone else by setting
    // accessV2.userId.
    QCoro::Task<SignupAccessV2> fetchAccessV2(QUuid)
    {
        ++accesses;
        co_await answerLater();
        const auto answer = accessV2;
        co_return answer;
    }
    QCoro::Task<OnboardingProgressV2> saveV2(OnboardingProgressV2 progress, QUuid)
    {
        ++saves;
        co_await answerLater();
        // Reached only if no failure was thrown, so a failing save never runs the storing
        // function.
        const OnboardingProgressV2 stored = storeV2(progress);
        co_return stored;
    }
    QCoro::Task<OnboardingSnapshot> fetchSnapshotV1()
    {
        ++snapshots;
        co_await answerLater();
        const auto answer = snapshotV1;
        co_return answer;
    }
    QCoro::Task<SignupAccess> fetchAccessV1(QUuid)
    {
        ++accesses;
        co_await answerLater();
        const auto answer = accessV1;
        co_return answer;
    }
    QCoro::Task<OnboardingProgress> saveV1(OnboardingProgress progress, QUuid)
    {
        ++saves;
        co_await answerLater();
        const OnboardingProgress stored = storeV1(progress);
        co_return stored;
    }

    NativeSignupCoordinatorV2::Operations operationsV2()
    {
        // The members are filled by position: snapshot, access, save here, but access, snapshot,
        // save for the first flow. The callbacks hold a plain pointer to the fake, which must
        // outlive the coordinators.
        return {[this] { return fetchSnapshotV2(); }, [this](QUuid id) { return fetchAccessV2(id); },
                [this](OnboardingProgressV2 p, QUuid id) { return saveV2(std::move(p), id); }};
    }
    NativeSignupCoordinator::Operations operationsV1()
    {
        return {[this](QUuid id) { return fetchAccessV1(id); }, [this] { return fetchSnapshotV1(); },
                [this](OnboardingProgress p, QUuid id) { return saveV1(std::move(p), id); }};
    }

Q_SIGNALS:
    void released();
};

// Runs the task and returns the kind of its refusal. Any other exception passes through and fails
// the test.
template <typename T>
SignupError::Kind refusal(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const SignupError &error) {
        return error.kind();
    }
    // The value returned below is only a filler. The recorded failure is what fails a test, even
    // one that expects operationInProgress.
    ADD_FAILURE() << "no sign-up refusal";
    return SignupError::Kind::operationInProgress;
}

class SignupCoordinators : public ::testing::Test {
protected:
    // The directory has to be declared before the two draft stores, because members are built in
    // declaration order and both stores take their path from it.
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc())};
    FakeOnboarding service;
    NativeSignupDraftStoreV2 storeV2{dir.filePath(QStringLiteral("Signup/draft-v2.json"))};
    NativeSignupDraftStore storeV1{dir.filePath(QStringLiteral("Signup/draft.json"))};

    OnboardingProgressV2 serverProgress(qint64 revision)
    {
        OnboardingProgressV2 progress;
        // The name differs from the "Local" of stored drafts, so a comparison shows which side's
        // progress was kept.
        progress.name = QStringLiteral("Server");
        progress.revision = revision;
        progress.step = OnboardingProgressV2::Step::goal;
        return progress;
    }
    // A stored draft at this revision, linked to kUser or not.
    void storeDraftV2(qint64 revision, bool linked)
    {
        // Saved straight through the store, without a coordinator. Call this before makeV2(), so
        // that the new coordinator finds the draft.
        NativeSignupDraftV2 draft = NativeSignupDraftV2::fresh(clock.now());
        draft.progress.name = QStringLiteral("Local");
        draft.progress.revision = revision;
        if (linked) {
            draft.accountID = kUser;
        }
        storeV2.save(draft, clock.now());
    }
    std::unique_ptr<NativeSignupCoordinatorV2> makeV2()
    {
        return std::make_unique<NativeSignupCoordinatorV2>(storeV2, service.operationsV2(), clock);
    }
};

// Covers which side wins when the account becomes known. A linked draft gives way only to a higher
// revision: at 5 it stays against 5 and is replaced by 6. The revision of an unlinked draft does
// not protect it, so the service's 2 replaces a local 7. A new draft stays as it is when the
// service is still at revision 0.
TEST_F(SignupCoordinators, ReconcileMergesTheServiceProgressByLinkAndRevision)
{
    struct Case {
        const char *name;
        std::optional<qint64> stored; // none: no draft file
        bool linked;
        qint64 server;
        bool takenOver;
    };
    const Case cases[] = {
        {"new draft, service at 3", std::nullopt, false, 3, true},
        {"new draft, service at 0", std::nullopt, false, 0, false},
        {"linked at 5, service at 5", 5, true, 5, false},
        {"linked at 5, service at 6", 5, true, 6, true},
        {"unlinked at 7, service at 2", 7, false, 2, true},
    };
    for (const Case &c : cases) {
        // Reconciling saves a linked draft, which the next case would otherwise start from.
        storeV2.remove();
        if (c.stored) {
            storeDraftV2(*c.stored, c.linked);
        }
        service.snapshotV2.progress = serverProgress(c.server);
        auto coordinator = makeV2();
        // This is a copy, while "after" below refers to the live draft; a reference here would
        // compare the draft with itself.
        const NativeSignupDraftV2 before = coordinator->draft();
        runTask(coordinator->reconcileAccount(std::nullopt));
        const NativeSignupDraftV2 &after = coordinator->draft();
        // With the next check this demands all or nothing: the progress equals the service's or
        // the earlier one, never a mix of the two.
        EXPECT_EQ(after.progress == *service.snapshotV2.progress, c.takenOver) << c.name;
        EXPECT_EQ(after.progress == before.progress, !c.takenOver) << c.name;
        EXPECT_TRUE(after.introduced) << c.name;
        EXPECT_EQ(after.accountID, kUser) << c.name;
        EXPECT_EQ(coordinator->destination(), SignupAccessV2::Destination::signup) << c.name;
        EXPECT_FALSE(coordinator->busy()) << c.name;
        // The result must be on disk as well, or a restart would bring back the unmerged draft.
        EXPECT_EQ(storeV2.load(clock.now())->progress, after.progress) << c.name;
    }
}

// Each of these refusals has the kind accountChanged, also those for progress over the limits, and
// must leave the draft untouched.
TEST_F(SignupCoordinators, ReconcileRefusesAnotherAccountAndProgressOverTheLimits)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::optional<QUuid> expected;
        // Tells how far the operation got. With 0 it stopped at the snapshot's user, before asking
        // for access; with 1 it had asked and then refused the decision or the progress.
        int accessCalls;
    };
    const Case cases[] = {
        {"expected another account", [] {}, kOther, 0},
        {"draft names another account", [this] { storeDraftV2(1, true), service.snapshotV2.userId = kOther; },
         std::nullopt, 0},
        {"decision for another user", [this] { service.accessV2.userId = kOther; }, std::nullopt, 1},
        // The service's copy would replace the draft's answers but breaks their limits: taken
        // over, every later save of the draft would fail.
        {"server progress with a role twice",
         [this] {
             OnboardingProgressV2 bad = serverProgress(9);
             bad.roles = {OnboardingProgress::Role::student, OnboardingProgress::Role::student};
             service.snapshotV2.progress = bad;
         },
         std::nullopt, 1},
        {"server progress with a name of 81 characters",
         [this] {
             OnboardingProgressV2 bad = serverProgress(9);
             bad.name = QString(81, QLatin1Char('n'));
             service.snapshotV2.progress = bad;
         },
         std::nullopt, 1},
    };
    for (const Case &c : cases) {
        storeV2.remove();
        // The arrange steps change the shared fake, so its answers and counter are set back before
        // each case.
        service.snapshotV2 = {QStringLiteral("ada@example.com"), kUser, std::nullopt};
        service.accessV2 = {kUser, SignupAccessV2::Destination::signup};
        service.accesses = 0;
        c.arrange();
        auto coordinator = makeV2();
        const NativeSignupDraftV2 before = coordinator->draft();
        EXPECT_EQ(refusal(coordinator->reconcileAccount(c.expected)), SignupError::Kind::accountChanged) << c.name;
        EXPECT_EQ(service.accesses, c.accessCalls) << c.name;
        EXPECT_EQ(coordinator->draft(), before) << c.name;
        EXPECT_FALSE(coordinator->busy()) << c.name;
        EXPECT_FALSE(coordinator->destination()) << c.name;
        // Nothing stands in the way of the next save.
        EXPECT_NO_THROW(runTask(coordinator->advance(OnboardingProgressV2::Step::role))) << c.name;
    }
}

// Without a linked account, advancing checks the draft and saves it locally; the service's save
// count has to stay at 0.
TEST_F(SignupCoordinators, AdvanceBeforeTheAccountWritesTheFileOnly)
{
    auto coordinator = makeV2();
    NativeSignupDraftV2 draft = coordinator->draft();
    // Two spaces rather than an empty name: a name of blanks alone must be refused too.
    draft.progress.name = QStringLiteral("  ");
    coordinator->setDraft(draft);
    // Caught by hand because this is an APIError, which refusal() does not catch, and both its
    // status and its text matter.
    try {
        runTask(coordinator->advance(OnboardingProgressV2::Step::account));
        ADD_FAILURE() << "a blank name went on";
    } catch (const APIError &error) {
        EXPECT_EQ(error.httpStatus(), 400);
        EXPECT_EQ(error.userText(), QStringLiteral("Please add your name before continuing."));
    }

    draft.progress.name = QStringLiteral("Ada");
    coordinator->setDraft(draft);
    runTask(coordinator->advance(OnboardingProgressV2::Step::role));
    EXPECT_EQ(service.saves, 0);
    EXPECT_EQ(storeV2.load(clock.now())->progress.step, OnboardingProgressV2::Step::role);

    // A write that fails puts the step back.
    ASSERT_TRUE(QFile::remove(storeV2.fileURL));
    // A directory with something in it now stands at the draft's path, so the file cannot be
    // written there.
    ASSERT_TRUE(QDir().mkpath(storeV2.fileURL + QStringLiteral("/blocked")));
    EXPECT_ANY_THROW(runTask(coordinator->advance(OnboardingProgressV2::Step::time)));
    // The step asked for was time; memory stays at role, the last step that was saved.
    EXPECT_EQ(coordinator->draft().progress.step, OnboardingProgressV2::Step::role);
}

// The service must answer with exactly the sent revision plus one, and with progress that keeps
// the draft's limits. Anything else is refused and leaves the earlier progress in memory and on
// disk.
TEST_F(SignupCoordinators, AdvanceWithAnAccountTakesOnlyTheNextRevisionWithinTheLimits)
{
    // Stored once for all the cases, which build on each other: the accepted first case takes the
    // file from 4 to 5, and the later ones start at 5. "Two revisions up" therefore answers 7
    // where 6 is required.
    storeDraftV2(4, true);
    struct Case {
        const char *name;
        std::function<OnboardingProgressV2(OnboardingProgressV2)> store;
        bool accepted;
    };
    // The functions change the copy they were sent and return it through the comma operator.
    const Case cases[] = {
        {"next revision", [](OnboardingProgressV2 p) { return ++p.revision, p; }, true},
        {"same revision", [](OnboardingProgressV2 p) { return p; }, false},
        {"two revisions up", [](OnboardingProgressV2 p) { return p.revision += 2, p; }, false},
        {"a name over the limit", [](OnboardingProgressV2 p) { return ++p.revision, p.name = QString(81, 'x'), p; }, false},
        {"a concern twice",
         [](OnboardingProgressV2 p) {
             ++p.revision;
             p.concerns = {OnboardingProgressV2::Concern::trust, OnboardingProgressV2::Concern::trust};
             return p;
         },
         false},
    };
    for (const Case &c : cases) {
        auto coordinator = makeV2();
        const NativeSignupDraftV2 before = coordinator->draft();
        service.storeV2 = c.store;
        if (c.accepted) {
            runTask(coordinator->advance(OnboardingProgressV2::Step::goal));
            EXPECT_EQ(coordinator->draft().progress.revision, before.progress.revision + 1) << c.name;
            EXPECT_EQ(coordinator->draft().progress.step, OnboardingProgressV2::Step::goal) << c.name;
        } else {
            EXPECT_EQ(refusal(coordinator->advance(OnboardingProgressV2::Step::goal)), SignupError::Kind::accountChanged)
                << c.name;
            EXPECT_EQ(coordinator->draft().progress, before.progress) << c.name;
        }
        EXPECT_FALSE(coordinator->busy()) << c.name;
        // Holds for both outcomes: the file has the new progress after an accepted save and the
        // old one after a refusal.
        EXPECT_EQ(storeV2.load(clock.now())->progress, coordinator->draft().progress) << c.name;
    }
}

// Holds a refresh open to check that other operations are refused meanwhile, then cancels it and
// lets its answer arrive too late.
TEST_F(SignupCoordinators, OneOperationAtATimeAndALateAnswerIsDropped)
{
    storeDraftV2(2, true);
    auto coordinator = makeV2();
    service.holding = true;
    CancelSource leaving;
    bool refreshing = true;
    // Starts at a value the coordinator does not have, so finding none below proves that the
    // change signal was sent.
    std::optional<SignupAccessV2::Destination> seen = SignupAccessV2::Destination::welcome;
    QObject::connect(coordinator.get(), &NativeSignupCoordinatorV2::destinationChanged, coordinator.get(),
                     [&] { seen = coordinator->destination(); });
    std::exception_ptr late;
    // The lambda needs a name: its coroutine reaches the captures through the lambda object after
    // it resumes, so a temporary would be gone by then. The exception is kept for the checks
    // below, as nothing awaits this task.
    auto refresh = [&]() -> QCoro::Task<void> {
        try {
            co_await coordinator->refreshAccess(leaving.token());
        } catch (...) {
            late = std::current_exception();
        }
        refreshing = false;
    };
    // A QCoro task starts at once, so the refresh has already run up to the latch when this line
    // ends.
    QCoro::Task<void> first = refresh();
    // Cleared at the start, so an observer sees none while it runs.
    EXPECT_EQ(seen, std::nullopt);
    EXPECT_TRUE(coordinator->busy());
    EXPECT_EQ(refusal(coordinator->advance(OnboardingProgressV2::Step::goal)), SignupError::Kind::operationInProgress);
    EXPECT_EQ(refusal(coordinator->reconcileAccount(std::nullopt)), SignupError::Kind::operationInProgress);

    // Cancelled before the release, so the answer comes after the caller has left. It would say
    // welcome, which must not become the destination.
    leaving.cancel();
    service.accessV2.destination = SignupAccessV2::Destination::welcome;
    service.release();
    // The refresh must be over before the checks, and before the locals it refers to are
    // destroyed.
    ASSERT_TRUE(test::waitUntil([&] { return !refreshing; }));
    ASSERT_TRUE(late);
    EXPECT_THROW(std::rethrow_exception(late), CancelledError);
    EXPECT_FALSE(coordinator->busy());
    EXPECT_EQ(coordinator->destination(), std::nullopt);

    // Without an account there is nothing to refresh.
    storeV2.remove();
    // The first coordinator keeps its draft in memory; a new one is needed to start without a
    // linked account.
    auto fresh = makeV2();
    EXPECT_EQ(refusal(fresh->refreshAccess()), SignupError::Kind::unverified);
}

// The import offer must survive a failed save, so that the user still gets it on the next try.
TEST_F(SignupCoordinators, LeavingTheImportOfferClearsItOnlyAfterTheAdvance)
{
    storeDraftV2(1, true);
    auto coordinator = makeV2();
    NativeSignupDraftV2 draft = coordinator->draft();
    draft.importPending = true;
    coordinator->setDraft(draft);
    // The draft is linked, so leaving the offer saves through the service, and this failure
    // reaches the caller as an APIError.
    service.failure = APIError::http(500);
    EXPECT_THROW(runTask(coordinator->leaveImportOffer()), APIError);
    EXPECT_EQ(coordinator->draft().importPending, true);
    service.failure.reset();
    runTask(coordinator->leaveImportOffer());
    EXPECT_EQ(coordinator->draft().importPending, false);
    // Leaving the offer is itself an advance, to the welcome step.
    EXPECT_EQ(coordinator->draft().progress.step, OnboardingProgressV2::Step::welcome);
    EXPECT_EQ(storeV2.load(clock.now())->importPending, false);
}

// --- The first flow ---

TEST_F(SignupCoordinators, FirstFlowResumeMergesByAccountAndRevision)
{
    struct Case {
        const char *name;
        std::optional<qint64> stored;
        qint64 server;
        bool takenOver;
    };
    // Between equal revisions the local draft stays, at 4 against 4, and 5 replaces it. With no
    // draft the service's progress is taken even at revision 0, unlike a new draft in the second
    // version.
    const Case cases[] = {
        {"no draft, service at 0", std::nullopt, 0, true},
        {"same account at 4, service at 4", 4, 4, false},
        {"same account at 4, service at 5", 4, 5, true},
    };
    for (const Case &c : cases) {
        storeV1.remove();
        if (c.stored) {
            NativeSignupDraft draft = NativeSignupDraft::fresh(clock.now());
            draft.accountID = kUser;
            draft.progress.revision = *c.stored;
            draft.progress.name = QStringLiteral("Local");
            storeV1.save(draft, clock.now());
        }
        OnboardingProgress server;
        server.revision = c.server;
        server.name = QStringLiteral("Server");
        service.snapshotV1.progress = server;
        // resume() is a static task that gives back the coordinator already reconciled, so the
        // destination and stage can be checked straight away.
        std::unique_ptr<NativeSignupCoordinator> coordinator =
            runTask(NativeSignupCoordinator::resume(storeV1, service.operationsV1(), clock));
        EXPECT_EQ(coordinator->draft().progress.name, c.takenOver ? "Server" : "Local") << c.name;
        EXPECT_EQ(coordinator->draft().stage, NativeSignupDraft::Stage::questionnaire) << c.name;
        EXPECT_EQ(coordinator->draft().email, QStringLiteral("ada@example.com")) << c.name;
        EXPECT_EQ(coordinator->destination(), SignupAccess::Destination::signup) << c.name;
        EXPECT_TRUE(storeV1.load(kUser, clock.now())) << c.name;
    }
    // The address is present but empty here, not absent, and resuming is refused.
    service.snapshotV1.email = QString();
    EXPECT_EQ(refusal(NativeSignupCoordinator::resume(storeV1, service.operationsV1(), clock)),
              SignupError::Kind::accountChanged);
}

// Only the typed address is normalised: spaces and a line break around it and its capitals don't
// matter. The service's address is compared as it is, so a trailing space there is a mismatch, and
// so is having none.
TEST_F(SignupCoordinators, FirstFlowReconcileComparesTheTypedAddress)
{
    struct Case {
        const char *typed;
        std::optional<QString> service;
        bool linked;
    };
    const Case cases[] = {
        {"  Ada@Example.COM\n", QStringLiteral("ada@example.com"), true},
        {"ada@example.com", QStringLiteral("ada@example.com "), false},
        {"ada@example.com", std::nullopt, false},
    };
    for (const Case &c : cases) {
        storeV1.remove();
        // Built without an account, so the typed address is all that can tie the draft to the
        // service's user.
        NativeSignupCoordinator coordinator(storeV1, std::nullopt, service.operationsV1(), clock);
        NativeSignupDraft draft = coordinator.draft();
        draft.email = QString::fromUtf8(c.typed);
        coordinator.setDraft(draft);
        service.snapshotV1.email = c.service;
        if (c.linked) {
            runTask(coordinator.reconcileAccount());
            EXPECT_EQ(coordinator.draft().accountID, kUser);
            EXPECT_EQ(coordinator.draft().stage, NativeSignupDraft::Stage::questionnaire);
        } else {
            EXPECT_EQ(refusal(coordinator.reconcileAccount()), SignupError::Kind::accountChanged) << c.typed;
            // A refused comparison must not leave the draft linked to the wrong account.
            EXPECT_FALSE(coordinator.draft().accountID);
        }
        EXPECT_FALSE(coordinator.busy());
    }
}

TEST_F(SignupCoordinators, FirstFlowAdvanceNeedsAnAccountAndChecksTheStoredCopy)
{
    NativeSignupCoordinator unlinked(storeV1, std::nullopt, service.operationsV1(), clock);
    // Unlike the second version, this flow does not save locally without an account: the advance
    // is refused and nothing is sent.
    EXPECT_EQ(refusal(unlinked.advance(OnboardingProgress::Step::goal)), SignupError::Kind::unverified);
    EXPECT_EQ(service.saves, 0);

    NativeSignupDraft draft = NativeSignupDraft::fresh(clock.now());
    draft.accountID = kUser;
    storeV1.save(draft, clock.now());
    // The account id makes the coordinator take up the draft saved for that account just above.
    NativeSignupCoordinator coordinator(storeV1, kUser, service.operationsV1(), clock);
    // Any revision is taken: this flow's service does not count them for it.
    runTask(coordinator.advance(OnboardingProgress::Step::goal));
    EXPECT_EQ(coordinator.draft().progress.step, OnboardingProgress::Step::goal);
    // The fake returns the progress unchanged, so the revision stays 0; the second version would
    // refuse that answer.
    EXPECT_EQ(coordinator.draft().progress.revision, 0);

    // But never a copy the draft cannot hold.
    service.storeV1 = [](OnboardingProgress p) { return p.version = 2, p; };
    EXPECT_EQ(refusal(coordinator.advance(OnboardingProgress::Step::friction)), SignupError::Kind::accountChanged);
    // A goal listed twice breaks the draft's limits just as the other version number above does.
    service.storeV1 = [](OnboardingProgress p) { return p.goals = {OnboardingProgress::Goal::learn, OnboardingProgress::Goal::learn}, p; };
    EXPECT_EQ(refusal(coordinator.advance(OnboardingProgress::Step::friction)), SignupError::Kind::accountChanged);
    // Both refused saves asked for friction; memory and file must still be at goal.
    EXPECT_EQ(coordinator.draft().progress.step, OnboardingProgress::Step::goal);
    EXPECT_EQ(storeV1.load(kUser, clock.now())->progress.step, OnboardingProgress::Step::goal);

    // A second operation is refused before the account is looked at.
    service.holding = true;
    bool done = false;
    // Its outcome is of no interest, only that it keeps the coordinator busy, so exceptions are
    // swallowed and only the end is noted.
    auto refresh = [&]() -> QCoro::Task<void> {
        try {
            co_await coordinator.refreshAccess();
        } catch (...) {
        }
        done = true;
    };
    QCoro::Task<void> running = refresh();
    // The unlinked coordinator has nothing running, so its missing account is the reason given;
    // the linked one is refused for being busy.
    EXPECT_EQ(refusal(unlinked.refreshAccess()), SignupError::Kind::unverified);
    EXPECT_EQ(refusal(coordinator.refreshAccess()), SignupError::Kind::operationInProgress);
    service.release();
    // Waits for the held refresh to end, because it refers to the coordinator and the flag on this
    // stack.
    EXPECT_TRUE(test::waitUntil([&] { return done; }));
}

} // namespace
} // namespace quillary

#include "NativeSignupCoordinatorTest.moc"
