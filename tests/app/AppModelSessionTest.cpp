/*
 * Drives the app model's session flow against a test service whose accounts, items and faults the
 * tests set directly, and checks start-up, sign-in, sign-out, expiry and change of account. A test
 * first prepares the lasting state (cookie, recorded owner, stored rows, queued edits), then sets
 * the faults, builds the model and runs one flow to its end with runTask. Work that goes on after
 * the flow returns is awaited with waitUntil. Results are read from the model, and from what the
 * fixture notes: m_replays and m_syncs get an entry for each replay and sync started, and the
 * request log shows what reached the service.
 */
#include "ModelFixture.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "app/model/AppModel.h"
#include "app/model/NativeSignupSessionGate.h"
#include "devservice/HttpResponse.h"
#include "endpoints/EndpointRequests.h"
#include "platform/QuillaryError.h"
#include "store/Database.h"
#include "store/LocalDataOwner.h"

#include <QCoroTimer>

#include <QJsonDocument>

#include <QTimeZone>

namespace quillary::test {
namespace {

using Phase = AppModel::Phase;

// Settings keys that say whose data the local store holds. Tests write the e-mail to stand for an
// earlier owner, and read the account id back to see what a sign-in recorded.
const QString kOwnerEmail = QString::fromLatin1(LocalDataOwner::kOwnerEmailKey);
const QString kOwnerUUID = QString::fromLatin1(LocalDataOwner::kOwnerUUIDKey);
// A second account the service knows besides the demo account.
const QString kOtherEmail = QStringLiteral("other@quillary.test");
const QString kOtherPassword = QStringLiteral("other-password");

// Builds an item whose title equals its id. Without activityAt the library orders it by createdAt,
// so a test sets the sort position through whichever of the two times it passes.
LibraryItem row(const QString &id, const QString &createdAt, std::optional<QString> activityAt = std::nullopt)
{
    LibraryItem item;
    item.userItemId = id;
    item.contentId = QStringLiteral("c-") + id;
    item.createdAt = createdAt;
    item.activityAt = std::move(activityAt);
    item.title = id;
    item.url = QStringLiteral("https://example.com/") + id;
    item.platform = QStringLiteral("web");
    return item;
}

// Keeps the order of the rows, so comparing two results checks the sorting as well as the content.
QStringList idsOf(const QList<LibraryItem> &rows)
{
    QStringList ids;
    for (const LibraryItem &item : rows) {
        ids << item.userItemId;
    }
    return ids;
}

// Starting states for the session tests: an earlier sign-in, rows in the local store and an edit
// waiting to be sent. Set them up before the model runs its flow, since the start-up decisions
// depend on them.
class AppModelSessionTest : public ModelTest {
protected:
    // The demo account signed in earlier: its cookie in the jar and its e-mail as the owner.
    void previousSession()
    {
        signInDemo();
        // The e-mail alone is recorded, without an account id, so the restore has to accept an
        // owner known just by e-mail. A test that needs another client calls makeClient before
        // this, because the cookie belongs to the client in use.
        m_defaults->setValue(kOwnerEmail, service().options().demoEmail);
    }

    // Writes the rows straight into the local store and blocks until that is done, so they are in
    // place when the model starts. A failed ASSERT leaves this helper but not the test that called
    // it.
    void storeRows(const QList<LibraryItem> &rows)
    {
        QList<LibraryStore::SyncedItemWrite> writes;
        for (const LibraryItem &item : rows) {
            // The id and the encoded item carry the data; the other fields stay empty or zero.
            // Encoding goes through the store's own encodeItem, so the test does not depend on the
            // stored format.
            writes.append({item.userItemId, {}, std::nullopt, 0, std::nullopt, LibraryStore::encodeItem(item), std::nullopt});
        }
        ASSERT_FALSE(m_store->writeSyncedItemsBlocking(std::nullopt, writes).error);
    }

    // Queues one pin operation. Tests use it as a marker: it is still in the queue when the same
    // owner returns and gone when another account's sign-in wipes the local data.
    void queueAnEdit()
    {
        m_queue->enqueue(OpQueue::Kind::pin, OpQueue::pinKey(QStringLiteral("kept")),
                         {{QStringLiteral("itemId"), QStringLiteral("kept")}, {QStringLiteral("pinned"), QStringLiteral("1")}});
    }
};

// --- Start-up ---------------------------------------------------------------------------

TEST_F(AppModelSessionTest, SignedOutStartShowsNoCachedRowsAndEndsSignedOut)
{
    // Rows and a recorded owner are both present and nobody signed in, so the cookie is the one
    // thing the start lacks. That alone has to keep the rows off the screen.
    storeRows({row("stale", "2026-01-01T00:00:00Z")});
    m_defaults->setValue(kOwnerEmail, service().options().demoEmail);
    auto model = makeModel();
    runTask(model->sessionFlow().bootstrap());
    EXPECT_EQ(model->session().phase(), Phase::signedOut);
    EXPECT_TRUE(model->library().items().isEmpty());
    EXPECT_TRUE(m_queue->suspended());
    EXPECT_TRUE(m_syncs.isEmpty());
}

TEST_F(AppModelSessionTest, CachedFirstPagePaintsAndSignsInBeforeAnyAnswer)
{
    previousSession();
    // Added before the page is fetched, since the cached page can hold no more than the service
    // had at that moment.
    addItem("fresh-1", "Fresh");
    // The first page as received in the earlier run.
    runTask(client().fetchLibraryPage(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("activity")));
    // Counted after the fetch that fills the cache. The same number when bootstrap returns shows
    // that the rows on screen came from the cache and not from a new page request.
    const int pagesBefore = countRequestsStartingWith("GET", "/api/library/items");
    // Every answer of this run comes late.
    service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/"), 300, dev::FaultInjector::Always,
                             dev::FaultInjector::PathMatch::Prefix);

    auto model = makeModel();
    runTask(model->sessionFlow().bootstrap());
    EXPECT_EQ(model->session().phase(), Phase::signedIn);
    EXPECT_TRUE(idsOf(model->library().items()).contains("fresh-1"));
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(model->library().selectedId());
    EXPECT_EQ(*model->library().selectedId(), model->library().items().first().userItemId);
    EXPECT_EQ(model->library().selectedItemCache(), model->library().items().first());
    EXPECT_EQ(countRequestsStartingWith("GET", "/api/library/items"), pagesBefore);
    // The owner is not confirmed yet: nothing is sent or synced.
    EXPECT_TRUE(m_queue->suspended());
    EXPECT_TRUE(m_syncs.isEmpty());

    // Then the restored-session task confirms the owner, replays, syncs and loads the rest.
    ASSERT_TRUE(waitUntil([&] { return model->session().account().has_value(); }, 8000));
    EXPECT_TRUE(model->session().localOwnerConfirmed());
    EXPECT_FALSE(m_queue->suspended());
    // One entry in each list means one replay and one sync. The replay flag is true when a session
    // has just had its owner confirmed, and false when an already confirmed session comes back
    // online (OfflineAndActivationObservers).
    EXPECT_EQ(m_replays, QList<bool>{true});
    EXPECT_EQ(m_syncs, QList<bool>{true});
    EXPECT_FALSE(model->library().folders().isEmpty());
    EXPECT_EQ(model->session().accountEmail(), service().options().demoEmail);
}

TEST_F(AppModelSessionTest, StoreRowsPaintNewestActivityTextFirst)
{
    // The sort key is activityAt where there is one and createdAt otherwise. Both rows created in
    // 2020 have activity on 2026-03-01 and so come before the two of 2026-02-01 and the one of
    // 2026-01-01; sorting by creation alone would put them last.
    previousSession();
    storeRows({
        row("old", "2026-01-01T00:00:00Z"),
        row("fraction", "2020-01-01T00:00:00Z", QStringLiteral("2026-03-01T10:00:00.500Z")),
        row("equal-a", "2026-02-01T00:00:00Z"),
        row("whole", "2020-01-01T00:00:00Z", QStringLiteral("2026-03-01T10:00:00Z")),
        row("equal-b", "2026-02-01T00:00:00Z"),
    });
    // Holds back the service's answers, so that its own first page cannot replace the stored rows
    // before their order is checked.
    service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/"), 300, dev::FaultInjector::Always,
                             dev::FaultInjector::PathMatch::Prefix);
    auto model = makeModel();
    runTask(model->sessionFlow().restoreSession());
    // Text order: "Z" sorts after ".", so the time without a fraction counts as newer; equal
    // keys keep their stored order.
    const QStringList ids = idsOf(model->library().items());
    const QStringList expected = {"whole", "fraction", "equal-a", "equal-b", "old"};
    QStringList ordered;
    // Picks out the five stored rows in the order shown, so another row in the list would not
    // disturb the comparison. The selection below is still checked against the first row of the
    // whole list.
    for (const QString &id : ids) {
        if (expected.contains(id)) {
            ordered << id;
        }
    }
    EXPECT_EQ(ordered, expected);
    EXPECT_EQ(model->library().selectedId(), std::optional<QString>(ids.first()));
}

// A large stored library paints its newest rows at once; when the service cannot be reached
// the list then shows every stored row.
TEST_F(AppModelSessionTest, StoreRowsPaintTheFirstScreenThenAllOfThemOffline)
{
    previousSession();
    QList<LibraryItem> rows;
    QStringList newestFirst;
    for (int i = 0; i < 150; ++i) {
        // Stored oldest first, so storage order is no shortcut to the newest.
        const QString id = QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'));
        // Row i is created i minutes after midnight: s000 at 00:00, s149 at 02:29. Three-digit ids
        // keep the names in the same order as the times, and prepending each id builds the
        // expected list from newest to oldest.
        rows.append(row(id, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(60 * i).toString(Qt::ISODate)));
        newestFirst.prepend(id);
    }
    storeRows(rows);
    // With the listener stopped the page request fails, so the rows missing from the first paint
    // can come from nowhere but the local store.
    service().stopListening();
    auto model = makeModel();
    runTask(model->sessionFlow().bootstrap());
    EXPECT_EQ(model->session().phase(), Phase::signedIn);
    const QStringList painted = idsOf(model->library().items());
    EXPECT_LT(painted.size(), rows.size()) << "the whole library was decoded and listed before the first paint";
    // The size of the first paint is not fixed here. However many rows it takes, they have to be
    // the newest ones in order, a prefix of the full list, so that the later rows extend the list
    // without moving what is already shown.
    EXPECT_EQ(painted, newestFirst.mid(0, painted.size()));
    ASSERT_TRUE(waitUntil([&] { return model->library().items().size() == rows.size(); }, 8000));
    EXPECT_EQ(idsOf(model->library().items()), newestFirst);
    // s149 is the newest row and was on top from the first paint; filling in the other rows must
    // not move the selection.
    EXPECT_EQ(model->library().selectedId(), std::optional<QString>(QStringLiteral("s149")));
    service().resumeListening();
}

// The stored rows a restore paints are read while the service's sign-up gate decides, not
// after its answer: the start waits for the longer of the two, not for both in turn.
TEST_F(AppModelSessionTest, StoredRowsAreReadWhileTheGateDecides)
{
    // The second argument switches on the deferred sign-up flow, in which the gate is asked during
    // start-up before the session may be entered.
    makeClient(false, true);
    previousSession();
    storeRows({row("stored", "2026-01-01T00:00:00Z")});
    service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/"), 300, dev::FaultInjector::Always,
                             dev::FaultInjector::PathMatch::Prefix);
    AppModel::Services s = services();
    // The gate below is a coroutine that reads this captured pointer after its wait. A coroutine
    // finds its captures in the lambda object, so that object has to outlive the wait; it is held
    // by the services, which last until the end of the test.
    LibraryStore *store = m_store.get();
    // The gate answers late, and by then the rows are gone from the store: only a read made
    // while it was asked still finds them.
    s.sessionGate = [store]() -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        store->writeBlocking([](Database &db) { db.exec("DELETE FROM synced_items"); });
        // False lets the account in. A read begun after this answer would meet an empty table, and
        // the list checked below would have no stored row.
        co_return false;
    };
    AppModel model(s);
    runTask(model.sessionFlow().bootstrap());
    EXPECT_EQ(model.session().phase(), Phase::signedIn);
    EXPECT_EQ(idsOf(model.library().items()), QStringList{QStringLiteral("stored")});
}

// Stored rows are painted before the service answers, and its first page then replaces them
// (a page that fails leaves them: StoreRowsPaintTheFirstScreenThenAllOfThemOffline).
TEST_F(AppModelSessionTest, StoredRowsPaintFirstThenTheServiceRefreshesThem)
{
    previousSession();
    addItem(QStringLiteral("served"), QStringLiteral("Served"));
    storeRows({row("stored", "2026-01-01T00:00:00Z")});
    // Just the library pages are late. Other requests are answered without delay, so the stored
    // rows must stay on screen even while the rest of the session is already loading.
    service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/library/items"), 300, dev::FaultInjector::Always,
                             dev::FaultInjector::PathMatch::Prefix);
    auto model = makeModel();
    runTask(model->sessionFlow().bootstrap());
    EXPECT_EQ(model->session().phase(), Phase::signedIn);
    EXPECT_EQ(idsOf(model->library().items()), QStringList{QStringLiteral("stored")});
    // Waits for the stored row to disappear, not just for the served one to appear: the service
    // does not hold "stored", so merging its page into the painted rows instead of replacing them
    // would time out here.
    ASSERT_TRUE(waitUntil([&] { return !idsOf(model->library().items()).contains(QStringLiteral("stored")); }, 8000));
    EXPECT_TRUE(idsOf(model->library().items()).contains(QStringLiteral("served")));
}

TEST_F(AppModelSessionTest, RestoreNeedsCookieStoreAndARecordedOwner)
{
    // The three refused cases each take away one condition and leave the other two in place, so a
    // failing name points to the condition that is no longer checked.
    struct Case {
        const char *name;
        bool cookie;
        bool store;
        bool owner;
        bool restored;
    };
    const std::vector<Case> cases = {
        {"all present", true, true, true, true},
        {"no cookie", false, true, true, false},
        {"store closed", true, false, true, false},
        {"no owner on record", true, true, false, false},
    };
    // Written once and kept for all the cases. An empty library after a refused restore therefore
    // means that nothing was painted, not that nothing was there to paint.
    storeRows({row("kept", "2026-01-01T00:00:00Z")});
    for (const Case &c : cases) {
        // A new client starts without a cookie. The "no cookie" case depends on this, because the
        // case before it signed in.
        makeClient(false, false);
        if (c.cookie) {
            signInDemo();
        }
        m_storeOpen = c.store;
        m_defaults->remove(kOwnerEmail);
        if (c.owner) {
            m_defaults->setValue(kOwnerEmail, service().options().demoEmail);
        }
        auto model = makeModel();
        EXPECT_EQ(runTask(model->sessionFlow().restoreSession()), c.restored) << c.name;
        // A refused restore must return false and also leave the list empty: rows painted before
        // the refusal would show local data without a session.
        EXPECT_EQ(model->library().items().isEmpty(), !c.restored) << c.name;
    }
}

TEST_F(AppModelSessionTest, StoreClosedRunsTheNetworkStartEvenWithACachedPage)
{
    previousSession();
    // Puts a first page into the cache, the same preparation with which
    // CachedFirstPagePaintsAndSignsInBeforeAnyAnswer starts without asking for a page. Here the
    // closed store has to rule that way out.
    runTask(client().fetchLibraryPage(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("activity")));
    const int pagesBefore = countRequestsStartingWith("GET", "/api/library/items");
    m_storeOpen = false;
    auto model = makeModel();
    runTask(model->sessionFlow().bootstrap());
    EXPECT_EQ(model->session().phase(), Phase::signedIn);
    // Nothing below is awaited. The network start has asked for a page, confirmed the owner and
    // loaded folders and account by the time bootstrap returns, whereas a restored start leaves
    // these to a later task.
    EXPECT_GT(countRequestsStartingWith("GET", "/api/library/items"), pagesBefore);
    EXPECT_TRUE(model->session().localOwnerConfirmed());
    EXPECT_FALSE(model->library().folders().isEmpty());
    EXPECT_TRUE(model->session().account().has_value());
}

TEST_F(AppModelSessionTest, FirstSignUpDraftEndsSignedOutWithoutARequest)
{
    makeClient(true, false);
    previousSession();
    storeRows({row("kept", "2026-01-01T00:00:00Z")});
    m_draftV1 = true;
    // Counted after previousSession, so requests made while preparing are not included. The whole
    // log is compared, which makes a request to any path count against the start.
    const int before = static_cast<int>(service().requestLog().entries().size());
    auto model = makeModel();
    runTask(model->sessionFlow().bootstrap());
    EXPECT_EQ(model->session().phase(), Phase::signedOut);
    EXPECT_TRUE(model->library().items().isEmpty());
    EXPECT_EQ(static_cast<int>(service().requestLog().entries().size()), before);
}

TEST_F(AppModelSessionTest, DeferredGateOutcomesAtStartUp)
{
    // One gate outcome and the state it must lead to. phase and needsSignup are checked separately
    // because signed out has two forms here: back to sign-in, or on to finishing a sign-up.
    struct Case {
        const char *name;
        std::function<QCoro::Task<bool>()> gate;
        Phase phase;
        bool needsSignup;
    };
    // Builds a gate that decides at once: true routes the account to sign-up, false lets it enter.
    // The answer is captured by value, so the returned function does not depend on this call's
    // argument.
    auto answer = [](bool routed) {
        return [routed]() -> QCoro::Task<bool> { co_return routed; };
    };
    auto failing = [](bool unauthorized) {
        return [unauthorized]() -> QCoro::Task<bool> {
            if (unauthorized) {
                throw APIError::unauthorized();
            }
            throw TransportError(TransportError::Code::timedOut);
            // Not reached, but the co_return makes the lambda a coroutine. The exceptions above
            // then travel inside the task and surface where it is awaited, as with a real gate,
            // instead of being thrown by the call itself.
            co_return false;
        };
    };
    // An unauthorized answer ends the session without asking for a sign-up, while a timeout leaves
    // the question open. This test stores no earlier decision to fall back on, so the timeout
    // leads to sign-up, like "500, no record" in the next test.
    const std::vector<Case> cases = {
        {"routes to sign-up", answer(true), Phase::signedOut, true},
        {"unauthorized", failing(true), Phase::signedOut, false},
        {"cannot decide", failing(false), Phase::signedOut, true},
        {"may enter", answer(false), Phase::signedIn, false},
    };
    makeClient(false, true);
    // Prepared once for the four cases. The last one can enter only if the three signed-out ends
    // before it left the cookie, the owner and the stored rows in place.
    previousSession();
    storeRows({row("kept", "2026-01-01T00:00:00Z")});
    for (const Case &c : cases) {
        AppModel::Services s = services();
        s.sessionGate = c.gate;
        AppModel model(s);
        runTask(model.sessionFlow().bootstrap());
        EXPECT_EQ(model.session().phase(), c.phase) << c.name;
        EXPECT_EQ(model.session().needsNativeSignup(), c.needsSignup) << c.name;
    }
}

// A service that answers but cannot decide at start-up used to send a signed-in account to a
// sign-up host that could not help either: the decision kept on this computer stands instead.
TEST_F(AppModelSessionTest, GateServiceFailureAtStartUpLeavesItToTheStoredRecord)
{
    using Gate = NativeSignupSessionGate;
    const QUuid demo = QUuid::fromString(demoId());
    const QString snapshot = QStringLiteral("/api/me/onboarding/v2");
    const QString verification = QStringLiteral("/api/me/email-verification");
    struct Case {
        const char *name;
        int status; // 200: a verification answer whose deadline cannot be read
        QString path;
        std::optional<Gate::Record> record;
        Phase phase;
        bool needsSignup;
    };
    // A record holds the account, an optional deadline and whether the account was admitted. When
    // the service cannot decide, an admitted account enters if it has no deadline or one still
    // ahead: one day ahead enters, one second past goes to sign-up. Not admitted, or no record,
    // goes to sign-up too. The deadlines are taken from the fixture's clock, by which the gate
    // must judge them as well.
    const std::vector<Case> cases = {
        {"500 on the snapshot, admitted", 500, snapshot, Gate::Record{demo, std::nullopt, true}, Phase::signedIn, false},
        {"503 on the access, deadline ahead", 503, snapshot + QStringLiteral("/access"),
         Gate::Record{demo, m_clock.now().addDays(1), true}, Phase::signedIn, false},
        {"unreadable deadline, admitted", 200, verification, Gate::Record{demo, std::nullopt, true}, Phase::signedIn, false},
        {"502, deadline passed", 502, verification, Gate::Record{demo, m_clock.now().addSecs(-1), true}, Phase::signedOut, true},
        {"500, not admitted", 500, snapshot, Gate::Record{demo, std::nullopt, false}, Phase::signedOut, true},
        {"500, no record", 500, snapshot, std::nullopt, Phase::signedOut, true},
    };
    makeClient(false, true);
    for (const Case &c : cases) {
        // Set up again for each case, so that a case ending signed out cannot change what the next
        // one starts with.
        previousSession();
        storeRows({row("kept", "2026-01-01T00:00:00Z")});
        if (c.record) {
            Gate::storeRecord(*m_defaults, *c.record);
        } else {
            // Earlier cases left their record in the settings, and without this removal the
            // previous one would decide the "no record" case.
            m_defaults->remove(QString::fromLatin1(Gate::kRecordKey));
        }
        // Status 200 needs a full answer: it arrives as a success and names the right account, but
        // "soon" is no time, so the gate must treat it like a service that could not decide.
        if (c.status == 200) {
            service().faults().respondNext(
                QStringLiteral("GET"), c.path,
                dev::HttpResponse::json(200, {{"userId", demoId()}, {"verificationState", "required"}, {"deadline", "soon"}}));
        } else {
            service().faults().failNext(QStringLiteral("GET"), c.path, c.status, {});
        }
        // No gate is put in here, unlike in the test above, so the one from the fixture's services
        // runs and sends the requests for which the faults are set.
        AppModel model(services());
        runTask(model.sessionFlow().bootstrap());
        EXPECT_EQ(model.session().phase(), c.phase) << c.name;
        EXPECT_EQ(model.session().needsNativeSignup(), c.needsSignup) << c.name;
        // A fault that its case did not use up would otherwise hit the next one.
        service().faults().clear();
    }
}

// --- Phase changes ----------------------------------------------------------------------

TEST_F(AppModelSessionTest, PhaseChangesRaiseTheGenerationAndSuspendOrResumeTheQueue)
{
    previousSession();
    auto model = makeModel();
    // Confirm the owner the way a sign-in does.
    runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
    ASSERT_EQ(model->session().phase(), Phase::signedIn);
    // The sync starts after signIn has returned, so it is awaited before replays and syncs are
    // counted.
    ASSERT_TRUE(waitUntil([&] { return !m_syncs.isEmpty(); }));
    EXPECT_EQ(model->session().sessionGeneration(), 1u);
    EXPECT_FALSE(m_queue->suspended());
    EXPECT_EQ(m_replays, QList<bool>{true});
    EXPECT_EQ(m_syncs, QList<bool>{true});

    // A phase to set, with the generation and the state of the queue expected right after it. The
    // steps run on one model, so each begins where the one before it ended.
    struct Step {
        Phase to;
        quint64 generation;
        bool suspended;
    };
    // Read before the steps, because the check after them is on the difference and not on an
    // absolute number.
    const quint64 epoch = m_queue->sessionEpoch();
    const std::vector<Step> steps = {
        {Phase::signedIn, 1, false},   // the same value again: resumed, nothing restarted
        {Phase::signedOut, 2, true},
        {Phase::signedOut, 2, true},   // suspended a second time, generation unchanged
    };
    for (const Step &step : steps) {
        model->session().setPhase(step.to);
        EXPECT_EQ(model->session().sessionGeneration(), step.generation);
        EXPECT_EQ(m_queue->suspended(), step.suspended);
    }
    // The two signed-out steps raise the queue's epoch twice, while the generation goes from 1 to
    // 2 just once. Suspending again is thus still noticed by the queue although the session did
    // not change.
    EXPECT_EQ(m_queue->sessionEpoch(), epoch + 2);
    // The replay from the sign-in is still the only one: setting signedIn while already signed in
    // resumes the queue without starting another.
    EXPECT_EQ(m_replays.size(), 1);
    // Leaving the session forgets the confirmation: entering again sends nothing until a
    // live answer confirms the owner.
    EXPECT_FALSE(model->session().localOwnerConfirmed());
    model->session().setPhase(Phase::signedIn);
    EXPECT_TRUE(m_queue->suspended());
}

TEST_F(AppModelSessionTest, UnconfirmedOwnerWaitsForALiveAnswer)
{
    previousSession();
    queueAnEdit();
    runTask(client().fetchLibraryPage(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("activity")));
    // The usage lookup fails at first; a cached usage answer must not stand in.
    runTask(client().fetchUsage(true));
    // Set after the fetch above, which has to succeed to fill the cache. The fault then stays
    // until it is cleared, so repeated lookups by the model fail as well.
    service().faults().failNext(QStringLiteral("GET"), QStringLiteral("/api/me/usage"), 503, {{"error", "down"}},
                                dev::FaultInjector::Always);

    auto model = makeModel();
    // Without the observers the notification posted further down would reach nobody and the claim
    // would not run again.
    model->sessionFlow().installModelObservers();
    runTask(model->sessionFlow().bootstrap());
    ASSERT_EQ(model->session().phase(), Phase::signedIn);
    // The count includes the test's own usage fetch above, so reaching three shows that the model
    // asked more than once before the checks.
    ASSERT_TRUE(waitUntil([&] { return countRequests("GET", "/api/me/usage") >= 3; }, 8000));
    // The condition is never true, so this is a pause of 100 ms in which events are still handled.
    // It gives a wrongly started replay or sync time to show before the lists are checked for
    // being empty.
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(model->session().localOwnerConfirmed());
    EXPECT_TRUE(m_queue->suspended());
    EXPECT_TRUE(m_replays.isEmpty());
    EXPECT_TRUE(m_syncs.isEmpty());

    // Back online: the claim runs again, and its live answer starts the replay and the sync.
    service().faults().clear();
    m_bus.post(QString::fromLatin1(Notifications::kOfflineChanged));
    ASSERT_TRUE(waitUntil([&] { return !m_syncs.isEmpty(); }));
    EXPECT_TRUE(model->session().localOwnerConfirmed());
    EXPECT_FALSE(m_queue->suspended());
    EXPECT_EQ(m_replays, QList<bool>{true});
    // The edit queued at the beginning is still there: confirming the same owner must not drop
    // work that waits to be sent.
    EXPECT_EQ(m_queue->ops().size(), 1);
}

TEST_F(AppModelSessionTest, OfflineAndActivationObservers)
{
    auto model = makeModel();
    // Installed twice on purpose. If the second call added another observer, the single
    // notification at the end would produce two replays instead of one.
    model->sessionFlow().installModelObservers();
    model->sessionFlow().installModelObservers();
    // Signed out: nothing happens.
    m_bus.post(QString::fromLatin1(Notifications::kOfflineChanged));
    model->sessionFlow().applicationActivated();
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(m_replays.isEmpty());

    runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
    ASSERT_TRUE(waitUntil([&] { return m_syncs.size() == 1; }));
    // Removes the entries left by the sign-in, so that what is counted below comes from the
    // notification alone.
    m_replays.clear();
    m_syncs.clear();
    m_bus.post(QString::fromLatin1(Notifications::kOfflineChanged));
    ASSERT_TRUE(waitUntil([&] { return m_syncs.size() == 1; }));
    // Back online: replay of operations without a refusal, then a forced sync; one observer.
    EXPECT_EQ(m_replays, QList<bool>{false});
    EXPECT_EQ(m_syncs, QList<bool>{true});
}

TEST_F(AppModelSessionTest, SessionExpiryOnlyWhileSignedIn)
{
    auto model = makeModel();
    runTask(model->sessionFlow().bootstrap());
    ASSERT_EQ(model->session().phase(), Phase::signedOut);
    m_bus.post(QString::fromLatin1(Notifications::kSessionExpired));
    // Expiry reported while signed out must not put a message on a sign-in screen where no session
    // was lost.
    EXPECT_EQ(model->session().signInError(), std::nullopt);

    runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
    ASSERT_EQ(model->session().phase(), Phase::signedIn);
    // Taken before the expiry to be compared afterwards: an expired session leaves the rows
    // listed, unlike signOut, which empties the library.
    const QStringList rows = idsOf(model->library().items());
    m_bus.post(QString::fromLatin1(Notifications::kSessionExpired));
    EXPECT_EQ(model->session().phase(), Phase::signedOut);
    EXPECT_EQ(model->session().signInError(), QStringLiteral("Your session has expired. Sign in again."));
    EXPECT_EQ(idsOf(model->library().items()), rows);
}

// --- Sign-in, sign-out and the wipe ------------------------------------------------------

TEST_F(AppModelSessionTest, SignInLoadsTheSessionAndRecordsTheOwner)
{
    makeClient(true, false);
    // Leftovers of an unfinished sign-up: a draft and a stored gate entry. A completed sign-in has
    // to remove both, or a later start could act on them.
    m_draftV1 = true;
    m_defaults->setValue(QString::fromLatin1(SessionFlow::kSessionGateKey), QByteArray("{}"));
    auto model = makeModel();
    runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
    EXPECT_EQ(model->session().phase(), Phase::signedIn);
    EXPECT_EQ(model->session().signInError(), std::nullopt);
    // Fails when both lists are empty; rows in either the main list or the pinned one show that
    // the library was loaded.
    EXPECT_FALSE(model->library().items().isEmpty() && model->library().pinned().isEmpty());
    EXPECT_FALSE(model->library().folders().isEmpty());
    EXPECT_EQ(model->session().accountEmail(), service().options().demoEmail);
    EXPECT_EQ(m_defaults->string(kOwnerEmail), service().options().demoEmail);
    EXPECT_FALSE(m_defaults->contains(QString::fromLatin1(SessionFlow::kSessionGateKey)));
    EXPECT_FALSE(m_draftV1);
    EXPECT_TRUE(client().hasSessionCookie());
}

TEST_F(AppModelSessionTest, SignInFailuresAreWordedByCauseAndLeaveNoCookie)
{
    // One cause of failure with the exact text the user must see. An empty fault means that the
    // service behaves normally and the password alone makes the sign-in fail.
    struct Case {
        const char *name;
        QString password;
        std::function<void(dev::DevService &)> fault;
        QString expected;
    };
    const QString good = service().options().demoPassword;
    const std::vector<Case> cases = {
        {"wrong password", QStringLiteral("nope"), {}, "Sign-in failed. Check your email and password."},
        {"no connection", good, [](dev::DevService &s) { s.stopListening(); },
         TransportError(TransportError::Code::cannotConnectToHost).userText()},
        {"service fails the sign-in", good,
         [](dev::DevService &s) {
             // The answer carries a short error and a message. The message is what the user gets
             // to read, so "boom" must not appear.
             s.faults().failNext("POST", "/api/auth/signin", 500, {{"error", "boom"}, {"message", "Try again soon."}});
         },
         "Try again soon."},
        // The sign-in went through but the list did not load: the cookie must not stay.
        {"service fails the first page", good,
         [](dev::DevService &s) {
             s.faults().failNext("GET", "/api/library/items", 503, {{"error", "down"}, {"message", "Down for repairs."}},
                                 1, dev::FaultInjector::PathMatch::Prefix);
         },
         "Down for repairs."},
        {"owner lookup fails", good,
         [](dev::DevService &s) {
             // The password is accepted here, but the usage lookup tells whose data is being
             // opened. Without it the sign-in has to fail as a whole and give up its cookie.
             s.faults().failNext("GET", "/api/me/usage", 503, {{"error", "down"}, {"message", "Usage unavailable."}});
         },
         "Usage unavailable."},
    };
    for (const Case &c : cases) {
        makeClient(false, false);
        // Calling an empty std::function throws, so cases without a fault skip the call.
        if (c.fault) {
            c.fault(service());
        }
        auto model = makeModel();
        runTask(model->sessionFlow().signIn(service().options().demoEmail, c.password));
        // No bootstrap ran, so the model is still in its first phase; a failed sign-in must report
        // its error without moving the phase.
        EXPECT_EQ(model->session().phase(), Phase::booting) << c.name;
        EXPECT_EQ(model->session().signInError(), std::optional<QString>(c.expected)) << c.name;
        EXPECT_FALSE(client().hasSessionCookie()) << c.name;
        service().faults().clear();
        // Clearing the faults does not undo stopListening, and the cases after "no connection"
        // need a service that answers.
        if (!service().isListening()) {
            service().resumeListening();
        }
    }
}

TEST_F(AppModelSessionTest, FailureTextByCause)
{
    // Takes the error by value with its own type, so the exception pointer holds exactly that type
    // and signInFailureText can tell the causes apart. A base-class parameter would slice it.
    auto text = [](auto error, bool google) {
        return SessionFlow::signInFailureText(std::make_exception_ptr(error), google);
    };
    EXPECT_EQ(text(APIError::invalidCredentials(), false), "Sign-in failed. Check your email and password.");
    EXPECT_EQ(text(APIError::invalidCredentials(), true), "Sign-in failed. Check your email and password.");
    EXPECT_EQ(text(TransportError(TransportError::Code::notConnectedToInternet), false),
              "You're offline. Check your connection and try again.");
    EXPECT_EQ(text(APIError::http(500), false), APIError::http(500).userText());
    // Cancelling is the user's own choice, so there is no text at all, which differs from an empty
    // one.
    EXPECT_EQ(text(CancelledError(), true), std::nullopt);
    // An error of no known kind gets the general sentence; its internal text "disk" must not reach
    // the user.
    EXPECT_EQ(text(std::runtime_error("disk"), false), "Sign-in failed. Try again.");
}

TEST_F(AppModelSessionTest, GoogleSignInClosedWindowShowsNothing)
{
    AppModel::Services s = services();
    s.googleSignIn = []() -> QCoro::Task<void> {
        throw CancelledError();
        // Not reached, but needed to make this a coroutine, so that the cancellation comes out of
        // the awaited task and not out of the call.
        co_return;
    };
    AppModel model(s);
    runTask(model.sessionFlow().signInWithGoogle());
    EXPECT_EQ(model.session().signInError(), std::nullopt);
    EXPECT_NE(model.session().phase(), Phase::signedIn);
}

TEST_F(AppModelSessionTest, GateRoutingAtSignInStopsBeforeTheList)
{
    makeClient(false, true);
    AppModel::Services s = services();
    // True sends the account to sign-up although its password was right, so the sign-in ends
    // without a session and without an error text.
    s.sessionGate = []() -> QCoro::Task<bool> { co_return true; };
    AppModel model(s);
    runTask(model.sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
    EXPECT_EQ(model.session().phase(), Phase::signedOut);
    EXPECT_TRUE(model.session().needsNativeSignup());
    EXPECT_EQ(model.session().signInError(), std::nullopt);
    // A folder request would show that loading the library had begun. The gate has to be asked
    // before that, since an account still in sign-up has no list to enter.
    EXPECT_EQ(countRequests("GET", "/api/folders"), 0);
    EXPECT_TRUE(model.library().items().isEmpty());
    // The account finishes its sign-up with this session.
    EXPECT_TRUE(client().hasSessionCookie());
}

TEST_F(AppModelSessionTest, SignOutClearsTheAccountAndEndsTheSession)
{
    auto model = makeModel();
    runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
    // The account arrives after signIn returns. Without this wait the later check for no account
    // could pass with nothing there to be cleared.
    ASSERT_TRUE(waitUntil([&] { return model->session().account().has_value(); }));
    model->navigation().navigate(AppModel::Destination::library);
    ASSERT_TRUE(model->library().selectedId());
    model->navigation().setSaveRefusal(SaveRefusalNotice{QStringLiteral("Out of minutes")});
    // Gives the sign-out a draft to archive; the count of archived drafts below must then go to
    // one and stay there on the second sign-out.
    m_draftV2 = true;
    m_defaults->setValue(QString::fromLatin1(SessionFlow::kSessionGateKey), QByteArray("{}"));
    const quint64 generation = model->session().sessionGeneration();

    model->sessionFlow().signOut();
    // Checked straight after the call, with no waiting in between: signOut must take full effect
    // before it returns, so that no event handled afterwards still meets the old account.
    EXPECT_EQ(model->session().phase(), Phase::signedOut);
    EXPECT_EQ(model->session().sessionGeneration(), generation + 1);
    EXPECT_TRUE(m_queue->suspended());
    EXPECT_FALSE(client().hasSessionCookie());
    EXPECT_TRUE(model->library().items().isEmpty());
    EXPECT_TRUE(model->library().pinned().isEmpty());
    EXPECT_TRUE(model->library().folders().isEmpty());
    EXPECT_EQ(model->library().selectedId(), std::nullopt);
    EXPECT_EQ(model->library().selectedItemCache(), std::nullopt);
    EXPECT_EQ(model->session().accountEmail(), std::nullopt);
    EXPECT_EQ(model->session().accountName(), std::nullopt);
    EXPECT_EQ(model->session().account(), std::nullopt);
    EXPECT_EQ(model->navigation().saveRefusal(), std::nullopt);
    EXPECT_FALSE(m_defaults->contains(QString::fromLatin1(SessionFlow::kSessionGateKey)));
    EXPECT_EQ(m_archived, 1);
    // The owner stays on record for the same account's return.
    EXPECT_EQ(m_defaults->string(kOwnerEmail), service().options().demoEmail);

    // A second sign-out archives nothing and stays signed out.
    model->sessionFlow().signOut();
    EXPECT_EQ(m_archived, 1);
    EXPECT_EQ(model->session().phase(), Phase::signedOut);
}

TEST_F(AppModelSessionTest, ResultsOfATaskStartedBeforeSignOutAreDropped)
{
    auto model = makeModel();
    runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
    ASSERT_TRUE(waitUntil([&] { return model->session().account().has_value(); }));
    // Holds the usage answer back for 300 ms, so that it arrives when the sign-out is already
    // complete.
    service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/me/usage"), 300);
    bool done = false;
    auto refresh = [&]() -> QCoro::Task<void> {
        co_await model->sessionFlow().refreshUsage();
        done = true;
    };
    // A QCoro task starts running when it is called, so the refresh is under way before signOut.
    // The task is kept in a variable while the test waits for done, which the coroutine sets
    // through a reference to this test's locals.
    auto running = refresh();
    model->sessionFlow().signOut();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // signOut has already cleared the account; the late usage answer belongs to the session before
    // it and must not fill the account in again.
    EXPECT_EQ(model->session().account(), std::nullopt);
    EXPECT_EQ(model->session().accountEmail(), std::nullopt);
}

TEST_F(AppModelSessionTest, SignInOvertakenBySignOutLeavesNoSession)
{
    auto model = makeModel();
    // Delays the first page and leaves the other requests alone, which keeps the sign-in
    // unfinished long enough to be overtaken.
    service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/library/items"), 300,
                             dev::FaultInjector::Always, dev::FaultInjector::PathMatch::Prefix);
    bool done = false;
    auto signIn = [&]() -> QCoro::Task<void> {
        co_await model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword);
        done = true;
    };
    auto running = signIn();
    // The usage request comes after the password was accepted, so once it is logged the sign-in is
    // past that step and still waiting for its list. Signing out earlier would test a different
    // moment.
    ASSERT_TRUE(waitUntil([&] { return countRequests("GET", "/api/me/usage") > 0; }));
    model->sessionFlow().signOut();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(model->session().phase(), Phase::signedOut);
    // Being overtaken is not a failure the user should read about, so no error is set, but the
    // cookie obtained on the way still has to go.
    EXPECT_EQ(model->session().signInError(), std::nullopt);
    EXPECT_FALSE(client().hasSessionCookie());
}

TEST_F(AppModelSessionTest, AnotherAccountWipesTheLocalDataFirst)
{
    struct Case {
        const char *name;
        bool sameAccount;
    };
    addAccount(kOtherEmail, kOtherPassword);
    for (const Case &c : std::vector<Case>{{"same account", true}, {"another account", false}}) {
        makeClient(false, false);
        // In the first case the e-mail is the only owner on record, so the account has to be
        // matched by it. That sign-in records the account id as well, and the second case finds
        // both pointing to the demo account.
        m_defaults->setValue(kOwnerEmail, service().options().demoEmail);
        storeRows({row("demo-row", "2026-01-01T00:00:00Z")});
        queueAnEdit();
        // The previous account's unfinished sign-ups (names, answers) go with its data.
        int signupWipes = 0;
        AppModel::Services s = services();
        s.signupDrafts.wipe = [&signupWipes] { ++signupWipes; };
        auto model = std::make_unique<AppModel>(s);
        if (c.sameAccount) {
            runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
        } else {
            runTask(model->sessionFlow().signIn(kOtherEmail, kOtherPassword));
        }
        ASSERT_EQ(model->session().phase(), Phase::signedIn) << c.name;
        // Reads the store and not the model: the model's list is replaced by the service's page on
        // sign-in and would not show whether the local row survived.
        const bool rowKept = !runTask(m_store->cachedLibraryRows()).isEmpty();
        EXPECT_EQ(rowKept, c.sameAccount) << c.name;
        EXPECT_EQ(m_queue->ops().isEmpty(), !c.sameAccount) << c.name;
        EXPECT_EQ(m_defaults->string(kOwnerEmail), c.sameAccount ? service().options().demoEmail : kOtherEmail)
            << c.name;
        // Holds in both cases. The service does not know this row, so even for the same account,
        // whose store keeps it, the page from the service leaves it out of the list.
        EXPECT_FALSE(idsOf(model->library().items()).contains("demo-row")) << c.name;
        EXPECT_EQ(signupWipes, c.sameAccount ? 0 : 1) << c.name;
        model->sessionFlow().signOut();
        // For the same account the edit is still queued. Emptying the queue here lets the next
        // case start with just the edit it adds itself.
        m_queue->reset();
    }
}

TEST_F(AppModelSessionTest, TheOwnerIsTheAccountIdSoAnEmailChangeKeepsTheLocalData)
{
    const QString otherId = addAccount(kOtherEmail, kOtherPassword);
    // The demo account's first sign-in records its id as the owner.
    {
        // A scope of its own, so that this model is gone before the account is renamed and the
        // later cases build theirs.
        auto model = makeModel();
        runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
        ASSERT_EQ(model->session().phase(), Phase::signedIn);
        EXPECT_EQ(m_defaults->string(kOwnerUUID), demoId());
        model->sessionFlow().signOut();
    }
    // Then it changes its e-mail on the service.
    const QString renamed = QStringLiteral("renamed@quillary.test");
    // Changes the account inside the service, behind the client's back. The id stays as it was,
    // and the settings still hold the old e-mail.
    dev::DevAccount *demo = service().state().findAccountByEmail(service().options().demoEmail);
    ASSERT_NE(demo, nullptr);
    demo->email = renamed;

    struct Case {
        const char *name;
        QString email;
        QString password;
        bool kept;
        QString ownerId;
    };
    // In the first case the recorded e-mail differs from the new one but the id matches, so rows
    // and edit stay and the e-mail on record is updated. In the second the id differs, so both are
    // wiped and id and e-mail are replaced.
    const std::vector<Case> cases = {
        {"same account under its new e-mail", renamed, service().options().demoPassword, true, demoId()},
        {"another account", kOtherEmail, kOtherPassword, false, otherId},
    };
    for (const Case &c : cases) {
        makeClient(false, false);
        storeRows({row("local-row", "2026-01-01T00:00:00Z")});
        queueAnEdit();
        auto model = makeModel();
        runTask(model->sessionFlow().signIn(c.email, c.password));
        ASSERT_EQ(model->session().phase(), Phase::signedIn) << c.name;
        EXPECT_EQ(!runTask(m_store->cachedLibraryRows()).isEmpty(), c.kept) << c.name;
        EXPECT_EQ(!m_queue->ops().isEmpty(), c.kept) << c.name;
        EXPECT_EQ(m_defaults->string(kOwnerUUID), c.ownerId) << c.name;
        EXPECT_EQ(m_defaults->string(kOwnerEmail), c.email) << c.name;
        model->sessionFlow().signOut();
        m_queue->reset();
    }
}

TEST_F(AppModelSessionTest, AFailedWipeStartsNoSessionOverThePreviousAccountsData)
{
    addAccount(kOtherEmail, kOtherPassword);
    m_defaults->setValue(kOwnerEmail, service().options().demoEmail);
    storeRows({row("demo-row", "2026-01-01T00:00:00Z")});
    // The wipe's first statement fails, as on a full disk.
    m_store->failNthStatementForTesting(1);
    auto model = makeModel();
    runTask(model->sessionFlow().signIn(kOtherEmail, kOtherPassword));
    EXPECT_NE(model->session().phase(), Phase::signedIn);
    EXPECT_TRUE(model->session().signInError().has_value());
    EXPECT_FALSE(client().hasSessionCookie());
    // The owner on record may change only after the wipe has worked. If the new account were
    // recorded over the old rows, the next sign-in would take them for its own and show them.
    EXPECT_EQ(m_defaults->string(kOwnerEmail), service().options().demoEmail);
    EXPECT_FALSE(m_defaults->contains(kOwnerUUID));
    EXPECT_FALSE(runTask(m_store->cachedLibraryRows()).isEmpty());

    // The next sign-in wipes again, and this time it works.
    runTask(model->sessionFlow().signIn(kOtherEmail, kOtherPassword));
    // The injected failure applied to one statement. Since the record still names the demo
    // account, this sign-in again sees a change of owner and repeats the wipe.
    ASSERT_EQ(model->session().phase(), Phase::signedIn);
    EXPECT_FALSE(idsOf(model->library().items()).contains("demo-row"));
    EXPECT_EQ(m_defaults->string(kOwnerEmail), kOtherEmail);
}

TEST_F(AppModelSessionTest, NavigateSelectsTheFirstRowOnTheLibraryPage)
{
    auto model = makeModel();
    runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
    // A fatal check, because the last line takes the first row, which an empty list does not have.
    ASSERT_FALSE(model->library().items().isEmpty());
    model->navigation().navigate(AppModel::Destination::chat);
    EXPECT_EQ(model->navigation().destination(), AppModel::Destination::chat);
    // Leaving the library page drops the selection, so the one found after returning was newly
    // made by navigate.
    EXPECT_EQ(model->library().selectedId(), std::nullopt);
    model->navigation().navigate(AppModel::Destination::library);
    EXPECT_EQ(model->navigation().destination(), AppModel::Destination::library);
    EXPECT_EQ(model->library().selectedId(), std::optional<QString>(model->library().items().first().userItemId));
}

} // namespace
} // namespace quillary::test

namespace quillary::test {
namespace {

TEST_F(AppModelSessionTest, FinishingANativeSignUp)
{
    struct Case {
        const char *name;
        bool deferred;
        bool otherAccount;
        bool entered;
        bool needsSignupAfter;
    };
    // The deferred flow compares the account it is given with the one signed in: a foreign id ends
    // in an unauthorized error, no entry and the sign-up mark still set. The other flow enters but
    // leaves the mark, so entering and clearing the mark are checked separately.
    const std::vector<Case> cases = {
        {"second flow", true, false, true, false},
        {"second flow, snapshot of another account", true, true, false, true},
        {"first flow keeps the sign-up mark", false, false, true, true},
    };
    for (const Case &c : cases) {
        makeClient(false, c.deferred);
        signInDemo();
        m_draftV1 = true;
        m_draftV2 = true;
        m_whatsNewSeen = 0;
        AppModel::Services s = services();
        s.sessionGate = []() -> QCoro::Task<bool> { co_return false; };
        AppModel model(s);
        model.session().setNeedsNativeSignup(true);
        // A random id belongs to no account on the service, so it stands for a snapshot that was
        // taken for somebody else.
        const QUuid account = c.otherAccount ? QUuid::createUuid() : QUuid::fromString(demoId());
        bool threw = false;
        try {
            runTask(model.sessionFlow().finishNativeSignup(account));
        } catch (const APIError &error) {
            // Noted so that a missing exception fails as well; the check inside this block alone
            // would be skipped if nothing were thrown.
            threw = true;
            EXPECT_EQ(error.kind(), APIError::Kind::unauthorized) << c.name;
        }
        EXPECT_EQ(threw, !c.entered) << c.name;
        EXPECT_EQ(model.session().phase() == Phase::signedIn, c.entered) << c.name;
        EXPECT_EQ(model.session().needsNativeSignup(), c.needsSignupAfter) << c.name;
        EXPECT_EQ(m_whatsNewSeen, c.entered ? 1 : 0) << c.name;
        // With deferred true the V2 draft goes and V1 stays; with false it is the other way round.
        // Leaving the other flow's draft alone matters because both are set before the flow runs.
        if (c.entered) {
            // Each flow removes its own draft.
            EXPECT_EQ(m_draftV2, !c.deferred) << c.name;
            EXPECT_EQ(m_draftV1, c.deferred) << c.name;
        }
    }
}

// After the service gained items while the app was down, the start shows all of them, and an
// older answer coming late never replaces a newer one.
TEST_F(AppModelSessionTest, AStartNeverShowsFewerItemsThanTheLibraryHolds)
{
    struct Case {
        const char *name;
        // The start's first page falls back on the one cached in the earlier run.
        bool pageLost;
        // The first folder list asked for is answered last, with the earlier run's counts.
        bool olderFolderAnswerLate;
    };
    const Case cases[] = {
        {"the first page lost on its way", true, false},
        {"an older folder answer overtaking a newer one", false, true},
    };
    previousSession();
    dev::DevFolder folder;
    folder.id = QStringLiteral("f-start");
    folder.accountId = demoId();
    folder.name = QStringLiteral("Start");
    folder.createdAt = QDateTime::currentDateTimeUtc();
    service().state().folders.push_back(folder);
    const auto folderCount = [&](const AppModel &model) -> qint64 {
        for (const Folder &shown : model.library().folders()) {
            if (shown.id == folder.id) {
                return shown.itemCount;
            }
        }
        // No folder can have this count, so a folder missing from the list is told apart from one
        // that is shown empty.
        return -1;
    };
    int added = 0;
    for (const Case &c : cases) {
        // The earlier run: its first page and folder list as it last saw them.
        runTask(client().fetchLibraryPage(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("activity")));
        // Keeps the folder list as it is before the new items, to be sent again later as the
        // outdated answer.
        const QByteArray olderFolders = runTask(client().sendRequest(endpoints::request("GET", QStringLiteral("/api/folders"), {})));
        // Meanwhile the service gained two items, filed in the folder.
        for (int i = 0; i < 2; ++i) {
            // The counter runs on across the cases, so ids do not repeat: gained-1 and gained-2
            // first, then gained-3 and gained-4.
            addItem(QStringLiteral("gained-%1").arg(++added), QStringLiteral("Gained")).folderIds = {folder.id};
        }
        // The expected numbers are read from the service after the items were added. Items from
        // the first case stay, so the folder holds 2 in the first case and 4 in the second.
        const qint64 holds = service().state().libraryItemCount(demoId());
        qint64 inFolder = 0;
        // Counts what a folder list should report: items of this account, outside the trash, filed
        // in this folder.
        for (const dev::DevItem &item : service().state().items) {
            inFolder += item.accountId == demoId() && !item.isInTrash() && item.folderIds.contains(folder.id) ? 1 : 0;
        }
        if (c.pageLost) {
            service().faults().dropNext(QStringLiteral("GET"), QStringLiteral("/api/library/items"), 2,
                                        dev::FaultInjector::PathMatch::Prefix);
        }
        if (c.olderFolderAnswerLate) {
            // The first folder request gets the saved list, 400 ms late, and later ones get the
            // current one. In the second case the saved list says 2 and the current one 4; if the
            // last to arrive won, the folder would end at 2.
            service().faults().respondNext(QStringLiteral("GET"), QStringLiteral("/api/folders"),
                                           dev::HttpResponse::json(200, QJsonDocument::fromJson(olderFolders).object()));
            service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/folders"), 400, 1);
        }
        const qsizetype foldersAsked = countRequests("GET", "/api/folders");

        auto model = makeModel();
        runTask(model->sessionFlow().bootstrap());
        if (c.olderFolderAnswerLate) {
            // A write accepted while the start's list is on its way asks for it again.
            model->library().refreshFolders();
        }
        // Not fatal, so that the message reports the numbers reached and the checks below still
        // run. Waiting for no reads in flight keeps a correct number seen in passing from counting
        // while an older answer is still due.
        EXPECT_TRUE(waitUntil([&] {
            return model->session().account().has_value() && countRequests("GET", "/api/folders") >= foldersAsked + 1 &&
                   client().readsInFlight() == 0 && model->library().totalItems() == holds &&
                   folderCount(*model) == inFolder;
        }, 10000)) << c.name << ": All " << model->library().totalItems().value_or(-1) << " of " << holds << ", folder "
                   << folderCount(*model) << " of " << inFolder;
        // Whatever was still on its way has come.
        ASSERT_TRUE(waitUntil([&] { return client().readsInFlight() == 0; }, 10000));
        // Lets the model handle answers that have arrived but whose events are still queued. The
        // numbers are then checked again, since a late answer may have changed them after the
        // first check.
        QCoreApplication::processEvents();
        EXPECT_EQ(model->library().totalItems(), holds) << c.name;
        EXPECT_EQ(folderCount(*model), inFolder) << c.name;
        // Destroys the model before the faults are lifted and the next case changes the service,
        // so that it sends nothing into that case.
        model.reset();
        service().faults().clear();
    }
}

} // namespace
} // namespace quillary::test
