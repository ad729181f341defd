/*
 * Runs the app model's library list against a development service whose rows, faults and request
 * log the tests can reach directly. Rows are put into the service, loaded through reload,
 * showScope or loadNextPage, and then compared by id, cursor, total and selection. Tests about
 * timing start a task without waiting for it, check the state in between and finish it with
 * runTask, which works because a QCoro task runs up to its first suspension as soon as it is
 * called. A delay or failure has to be set before the request it should hit.
 */
#include "LibraryModelFixture.h"

#include "app/model/LibraryListLogic.h"

#include <QEventLoop>
#include <QTimer>

namespace quillary::test {
namespace {

// The service's clock while it lives: a delayed answer waits until it is moved on.
struct LibraryHeldClock {
    explicit LibraryHeldClock(dev::DevService &held) : service(held) { service.setClock(&clock); }
    // The clock is a member and dies with this object, so the service gets the shared one back
    // first; otherwise it would keep a pointer to a destroyed clock.
    ~LibraryHeldClock() { service.setClock(&Clock::shared()); }
    dev::DevService &service;
    ManualClock clock{QDateTime::currentDateTimeUtc()};
};

// A free coroutine rather than a capturing lambda: its parameters are copied into the coroutine's
// own frame, so they stay valid however long the task lives. It never suspends, so the flag is
// recorded during the call itself. The list behind the pointer must outlive the task.
QCoro::Task<void> countReplay(QList<bool> *replays, bool force)
{
    replays->append(force);
    co_return;
}

TEST_F(LibraryModelTest, ReloadTakesPinnedRowsCursorAndTotalFromTheFirstPage)
{
    // The number is padded to two digits, giving r00 to r21, and the second argument is an age: a
    // smaller one sorts nearer the top.
    for (int i = 0; i < 22; ++i) {
        addRow(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), i);
    }
    addRow("p1", 50, true);
    addRow("p2", 40, true);
    reload();
    // p2 has age 40 and p1 has 50, so p2 leads although it was added later.
    EXPECT_EQ(pinnedIds(), (QStringList{"p2", "p1"}));
    ASSERT_EQ(model().library().items().size(), 20);
    EXPECT_EQ(model().library().items().first().userItemId, "r00");
    EXPECT_TRUE(model().library().nextCursor().has_value());
    // The total covers the whole library, 22 unpinned and 2 pinned rows, not just the 20 unpinned
    // rows loaded so far.
    EXPECT_EQ(model().library().totalItems(), 24);
    EXPECT_FALSE(model().library().initialLoading());
    EXPECT_EQ(model().library().selectedId(), std::nullopt) << "nothing is selected while another page is shown";
}

TEST_F(LibraryModelTest, ReloadSelectsTheFirstRowOnlyOnTheLibraryPage)
{
    struct Case {
        const char *name;
        QStringList unpinned;
        QStringList pinned;
        bool libraryShown;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {"library page: first unpinned row", {"a", "b"}, {"p"}, true, QString("a")},
        {"library page, only pinned rows: first pinned", {}, {"p", "q"}, true, QString("p")},
        {"library page, empty list", {}, {}, true, std::nullopt},
        {"home page: nothing", {"a"}, {"p"}, false, std::nullopt},
    };
    for (const Case &c : cases) {
        // Each case needs an empty service and a new model, because rows and selection left by the
        // case before would decide the result.
        service().state().items.clear();
        AppModel fresh(m_services);
        // One age runs through both loops, so the rows of each list come back in the order the
        // table gives them.
        int age = 0;
        for (const QString &id : c.unpinned) {
            addRow(id, ++age);
        }
        for (const QString &id : c.pinned) {
            addRow(id, ++age, true);
        }
        if (c.libraryShown) {
            // The page has to be shown before the reload, since the reload is what decides whether
            // to select a row.
            fresh.navigation().navigate(AppModel::Destination::library);
        }
        runTask(fresh.library().reload());
        EXPECT_EQ(fresh.library().selectedId(), c.expected) << c.name;
        if (c.expected) {
            // The row itself must be cached along with its id. ASSERT stops here because the next
            // line reads the optional.
            ASSERT_TRUE(fresh.library().selectedItemCache().has_value()) << c.name;
            EXPECT_EQ(fresh.library().selectedItemCache()->userItemId, *c.expected) << c.name;
        }
    }
}

TEST_F(LibraryModelTest, AnEmptyListShowsTheCachedFirstPageUntilTheAnswerArrives)
{
    addRow("a", 1);
    addRow("b", 2);
    reload();

    // The service changed since; a new model starts empty and paints the cached page at once.
    serviceItem("b")->deletedAt = QDateTime::currentDateTimeUtc();
    // Age 0 puts c above a, so the fresh answer is c, a while the cached page is still a, b. The
    // two cannot be mistaken for each other.
    addRow("c", 0);
    AppModel fresh(m_services);
    service().faults().delay("GET", "/api/library/items", 300);
    // Not awaited on purpose: the checks below see the model while the answer is still held back,
    // with the deleted b on screen and the spinner running.
    QCoro::Task<void> running = fresh.library().reload();
    EXPECT_TRUE(fresh.library().initialLoading());
    EXPECT_EQ(ids(fresh.library().items()), (QStringList{"a", "b"}));
    runTask(std::move(running));
    EXPECT_EQ(ids(fresh.library().items()), (QStringList{"c", "a"}));
    EXPECT_FALSE(fresh.library().initialLoading());

    // A failed reload over a list keeps it and ends the spinner.
    service().faults().clear();
    service().faults().failNext("GET", "/api/library/items", 500, QJsonObject{{"error", "down"}});
    // A failed reload throws to its caller, unlike loadNextPage, which ends normally after the
    // same error. The rows must survive and the loading flag must be reset on that path too.
    EXPECT_THROW(runTask(fresh.library().reload()), APIError);
    EXPECT_EQ(ids(fresh.library().items()), (QStringList{"c", "a"}));
    EXPECT_FALSE(fresh.library().initialLoading());
}

TEST_F(LibraryModelTest, TrashAndSearchPagesLeaveTotalPinnedAndPendingNotesAlone)
{
    addRow("a", 1);
    addRow("p", 2, true);
    addRow("gone", 3).deletedAt = QDateTime::currentDateTimeUtc();
    // Only the queue knows this note; the service has no row for it, so seeing it in the list
    // proves that the merge took place.
    queue().enqueue(OpQueue::Kind::createNote, OpQueue::createNoteKey("pending"), {{"noteId", "pending"}});
    reload();
    ASSERT_EQ(itemIds(), (QStringList{"pending", "a"}));
    // The note made here counts as listed, while the service does not count it yet.
    ASSERT_EQ(model().library().totalItems(), 3);
    // Added after the total was read. A page that wrongly brought its own total along would now
    // have a different count to offer.
    addRow("b", 0);

    struct Case {
        const char *name;
        AppModel::Scope scope;
        QString query;
        QStringList items;
        QStringList pinned;
    };
    const std::vector<Case> cases{
        {"trash: its rows, never pinned ones", AppModel::Scope::trash(), QString(), {"gone"}, {}},
        {"search: its rows, no pending note", AppModel::Scope::all(), QStringLiteral("item"), {"b", "a"}, {"p"}},
    };
    for (const Case &c : cases) {
        runTask(model().library().showScope(c.scope));
        model().library().setQuery(c.query);
        // Read after showScope, because showing the whole library may change the total by itself.
        // Only the reload under the trash or the search is being measured.
        const std::optional<int> total = model().library().totalItems();
        reload();
        EXPECT_EQ(itemIds(), c.items) << c.name;
        EXPECT_EQ(pinnedIds(), c.pinned) << c.name;
        EXPECT_EQ(model().library().totalItems(), total) << c.name << ": the total of the whole library stays";
    }

    // A trash reload over an empty list never paints the cached library page.
    AppModel fresh(m_services);
    runTask(fresh.library().showScope(AppModel::Scope::trash()));
    EXPECT_EQ(ids(fresh.library().items()), QStringList{"gone"});
    EXPECT_TRUE(fresh.library().pinned().isEmpty());
    // This model has loaded nothing but the trash, so the total is still unknown rather than zero.
    EXPECT_EQ(fresh.library().totalItems(), std::nullopt);
}

TEST_F(LibraryModelTest, ShowScopeEmptiesTheSearchAndDropsTheOldScopesRowsAtOnce)
{
    runTask(model().actions().createFolder("Work", std::nullopt));
    ASSERT_EQ(model().library().folders().size(), 1);
    const QString work = model().library().folders().first().id;
    addRow("a", 1);
    addRow("filed", 2).folderIds = QStringList{work};
    reload();
    // A search is in force before the switch, so an empty query afterwards shows that showScope
    // removed it.
    model().library().setQuery("Item");

    service().faults().delay("GET", "/api/library/items", 300);
    // The new scope, the empty query and the empty list must be in place before the first answer.
    // That is why they are checked while the delayed request is still running.
    QCoro::Task<void> switching = model().library().showScope(AppModel::Scope::folder(work));
    EXPECT_EQ(model().library().scope(), AppModel::Scope::folder(work));
    EXPECT_TRUE(model().library().query().isEmpty());
    EXPECT_TRUE(itemIds().isEmpty()) << "the previous scope's rows stay on screen";
    EXPECT_TRUE(model().library().initialLoading()) << "the list loads its first page meanwhile";
    runTask(std::move(switching));
    EXPECT_EQ(itemIds(), QStringList{"filed"});
    const auto sent = service().requestLog().matching("GET", "/api/library/items").last();
    // The whole query string is compared: it names the folder and has no search part, so the
    // search was dropped before the request was built and not merely in the view.
    EXPECT_EQ(sent.rawQuery, "sort=activity&folder=" + work.toUtf8());
}

TEST_F(LibraryModelTest, NextPageLoadsOnlyFromTheLastRowAndOneAtATime)
{
    // 25 rows make one full page of 20 and a last page of 5, which ends the cursor.
    for (int i = 0; i < 25; ++i) {
        addRow(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), i);
    }
    reload();
    ASSERT_EQ(model().library().items().size(), 20);
    const auto pages = [this] { return requestCount("GET", "/api/library/items"); };
    // reload() asks the same path, so its request is taken as the baseline and later counts are
    // relative to it. Failed requests count as well.
    const qsizetype afterFirst = pages();

    runTask(model().library().loadNextPage(model().library().items()[5]));
    EXPECT_EQ(pages(), afterFirst) << "a row that is not the last sends nothing";

    // A failed next page keeps the cursor, so the last row tries again.
    const std::optional<QString> cursor = model().library().nextCursor();
    service().faults().failNext("GET", "/api/library/items", 500, QJsonObject{{"error", "down"}});
    // The error does not reach the caller. What must remain is a cleared loading flag, the 20 rows
    // and the same cursor, or the next attempt could not start.
    runTask(model().library().loadNextPage(model().library().items().last()));
    EXPECT_FALSE(model().library().loadingMore());
    EXPECT_EQ(model().library().nextCursor(), cursor);
    EXPECT_EQ(model().library().items().size(), 20);

    service().faults().delay("GET", "/api/library/items", 300);
    QCoro::Task<void> loading = model().library().loadNextPage(model().library().items().last());
    EXPECT_TRUE(model().library().loadingMore());
    // The first call is still waiting for its answer, so this one has to return without a request
    // although it names the last row.
    runTask(model().library().loadNextPage(model().library().items().last()));
    runTask(std::move(loading));
    // The two requests are the failed one and the delayed one; a third would mean that both
    // overlapping calls had gone out.
    EXPECT_EQ(pages(), afterFirst + 2) << "the call made while loading sent nothing";
    EXPECT_FALSE(model().library().loadingMore());
    ASSERT_EQ(model().library().items().size(), 25);
    EXPECT_EQ(model().library().items().last().userItemId, "r24");
    EXPECT_EQ(model().library().nextCursor(), std::nullopt);

    // r24 is the last row, so only the missing cursor can stop this call.
    runTask(model().library().loadNextPage(model().library().items().last()));
    EXPECT_EQ(pages(), afterFirst + 2) << "no cursor, no request";
    const auto sent = service().requestLog().matching("GET", "/api/library/items").last();
    EXPECT_TRUE(sent.rawQuery.startsWith("sort=activity&cursor=")) << sent.rawQuery.toStdString();
}

// A reload replaces the list while its next page is on the way: that page belongs to the old
// list and its answer must not be appended to the new one (rows would go missing between them).
TEST_F(LibraryModelTest, APageAskedForBeforeAReloadIsDroppedWhenItAnswersAfterIt)
{
    // 70 rows are enough for a third page to exist once two pages of 20 are loaded.
    QStringList order;
    for (int i = 0; i < 70; ++i) {
        order << QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'));
        addRow(order.last(), i);
    }
    reload();
    runTask(model().library().loadNextPage(model().library().items().last()));
    ASSERT_EQ(itemIds(), order.mid(0, 40));

    // The service answers the third page only when this clock is moved on.
    LibraryHeldClock held{service()};
    // The final 1 limits the delay to one request. The reload below uses the same path and must be
    // answered while the clock stands still.
    service().faults().delay("GET", "/api/library/items", 1000, 1);
    QCoro::Task<void> late = model().library().loadNextPage(model().library().items().last());
    // Wait until the service really holds the answer. Without this the reload might be the request
    // that gets delayed, and the order under test would be lost.
    ASSERT_TRUE(waitUntil([&] { return held.clock.pendingCount() == 1; }));

    runTask(model().library().reload());
    EXPECT_EQ(itemIds(), order.mid(0, 20));
    const std::optional<QString> cursor = model().library().nextCursor();
    // The old task has not finished yet, so its loading flag must not block the new list.
    EXPECT_FALSE(model().library().loadingMore()) << "the new list pages at once";

    // Moving the clock by the full 1000 releases the held answer, and the old task is then run to
    // its end so that it has its chance to change the list.
    held.clock.advance(1000);
    runTask(std::move(late));
    // Appending the late page would show r00 to r19 followed by r40 to r59, with r20 to r39
    // missing.
    EXPECT_EQ(itemIds(), order.mid(0, 20)) << "the old list's third page was added to the new list";
    EXPECT_EQ(model().library().nextCursor(), cursor);
    EXPECT_FALSE(model().library().loadingMore());

    // The new list's own cursor still works: the next page is r20 to r39, not the one after the
    // old list's position.
    runTask(model().library().loadNextPage(model().library().items().last()));
    EXPECT_EQ(itemIds(), order.mid(0, 40));
}

// The Trash chosen while the whole library's first page is still on its way (an item opened
// from the Trash leaves it for the library, and the user chooses the Trash again): the library's
// page, answered last, is not put under the Trash, nor are notes being created.
TEST_F(LibraryModelTest, ALibraryPageThatAnswersAfterTheTrashsIsNotShownInTheTrash)
{
    addRow("a", 1);
    addRow("gone", 2).deletedAt = QDateTime::currentDateTimeUtc();
    queue().enqueue(OpQueue::Kind::createNote, OpQueue::createNoteKey("pending"), {{"noteId", "pending"}});
    reload();
    ASSERT_EQ(itemIds(), (QStringList{"pending", "a"}));

    // The service answers the library's page only when this clock is moved on.
    LibraryHeldClock held{service()};
    // Only the library's answer is held, so the Trash can load completely before it.
    service().faults().delay("GET", "/api/library/items", 1000, 1);
    QCoro::Task<void> late = model().library().reload();
    ASSERT_TRUE(waitUntil([&] { return held.clock.pendingCount() == 1; }));

    runTask(model().library().showScope(AppModel::Scope::trash()));
    ASSERT_EQ(itemIds(), QStringList{"gone"});
    // A merge started under the Trash competes with the late page: neither "pending" nor "a" may
    // appear there. Both tasks are finished before the list is checked.
    QCoro::Task<void> merging = model().library().mergePendingNotes(std::nullopt);
    held.clock.advance(1000);
    runTask(std::move(late));
    runTask(std::move(merging));
    EXPECT_EQ(model().library().scope(), AppModel::Scope::trash());
    EXPECT_EQ(itemIds(), QStringList{"gone"}) << "the library's rows under the Trash";
    EXPECT_TRUE(pinnedIds().isEmpty());
    EXPECT_FALSE(model().library().initialLoading());

    // Back in the library, its own page and the note being created are there.
    runTask(model().library().showScope(AppModel::Scope::all()));
    EXPECT_EQ(itemIds(), (QStringList{"pending", "a"}));
}

TEST_F(LibraryModelTest, PendingNotesAreMergedIntoTheirFolderAndTheWholeLibrary)
{
    runTask(model().actions().createFolder("Work", std::nullopt));
    runTask(model().actions().createFolder("Home", std::nullopt));
    ASSERT_EQ(model().library().folders().size(), 2);
    QString work;
    QString home;
    // Folders are matched by name because the test does not rely on the order in which the model
    // lists them.
    for (const Folder &folder : model().library().folders()) {
        (folder.name == "Work" ? work : home) = folder.id;
    }
    addRow("a", 1);
    // nA gets a row in the local store and nW does not. The test thus covers both sources: a
    // stored row shown as it is, and a row built from the queued operation.
    LibraryItem stored = libraryList::localNoteRow("nA", std::nullopt, m_clock.now());
    stored.title = QStringLiteral("Stored A");
    runTask(store().saveLocalRow(stored));
    queue().enqueue(OpQueue::Kind::createNote, OpQueue::createNoteKey("nA"), {{"noteId", "nA"}});
    queue().enqueue(OpQueue::Kind::createNote, OpQueue::createNoteKey("nW"), {{"noteId", "nW"}, {"folderId", work}});

    struct Case {
        const char *name;
        AppModel::Scope scope;
        QStringList expected;
    };
    // nA was queued before nW, so nW ends up on top. Inside "Work" only nW remains, because nA was
    // queued without a folder, and "Home" shows no note at all.
    const std::vector<Case> cases{
        {"whole library: every pending note, last queued first", AppModel::Scope::all(), {"nW", "nA", "a"}},
        {"its folder", AppModel::Scope::folder(work), {"nW"}},
        {"another folder", AppModel::Scope::folder(home), {}},
    };
    for (const Case &c : cases) {
        runTask(model().library().showScope(c.scope));
        EXPECT_EQ(itemIds(), c.expected) << c.name;
    }
    runTask(model().library().showScope(AppModel::Scope::all()));
    EXPECT_EQ(model().library().items()[1].title, "Stored A") << "the stored local row is shown";
    // The queued operation carries only the folder's id, so the name has to be looked up among the
    // loaded folders.
    EXPECT_EQ(model().library().items()[0].folderName, QString("Work")) << "a built row names its folder";
    EXPECT_EQ(model().library().items()[0].url, "urn:manual:note");
}

TEST_F(LibraryModelTest, SelectingAnUnlistedItemFetchesItUnlessTheSelectionMovedOn)
{
    addRow("listed", 1);
    addRow("elsewhere", 2).folderIds = QStringList{addFolder("f", "F")};
    // Showing one folder leaves "listed" in the service but out of the list, which is the
    // situation that needs a fetch.
    runTask(model().library().showScope(AppModel::Scope::folder("f")));
    ASSERT_EQ(itemIds(), QStringList{"elsewhere"});
    const auto fetches = [this](const QString &id) {
        return requestCount("GET", "/api/items/" + id.toUtf8());
    };

    model().library().selectItem("elsewhere");
    // A listed row fills the cache during the call, so this is checked without waiting. For
    // "listed" further down the cache changes only when the answer arrives.
    EXPECT_EQ(model().library().selectedItemCache()->userItemId, "elsewhere");
    EXPECT_EQ(fetches("elsewhere"), 0) << "a listed id is not fetched";

    model().library().selectItem("listed");
    EXPECT_TRUE(waitUntil([&] { return model().library().selectedItemCache()->userItemId == "listed"; }));
    EXPECT_EQ(model().library().selectedItemCache()->title, "Item listed");

    // The fetch of "listed" answers late, after the selection moved to another item.
    service().faults().delay("GET", "/api/items/listed", 300);
    model().library().selectItem("listed");
    model().library().selectItem("elsewhere");
    // The first fetch came from the earlier selection, the second is the delayed one. Waiting for
    // the count makes sure that it was sent even though the selection has moved on.
    EXPECT_TRUE(waitUntil([&] { return fetches("listed") == 2; }));
    QEventLoop loop;
    // Nothing visible happens when a late answer is dropped, so there is no condition to wait for.
    // 600 milliseconds is twice the delay, which gives the answer time to arrive and wrongly
    // replace the cache.
    QTimer::singleShot(600, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(model().library().selectedItemCache()->userItemId, "elsewhere");
}

TEST_F(LibraryModelTest, RowUpdatesFollowTheIdInBothLists)
{
    addRow("a", 1);
    addRow("b", 2);
    addRow("p", 3, true);
    reload();
    // Selecting b first puts a copy of its row in the selection cache, which replaceItem must
    // later update along with the list.
    model().library().selectItem("b");

    // A minute passes so that the new stamp differs from any time taken earlier in the test.
    m_clock.advance(60'000);
    model().library().touchItemActivity("b");
    // b was second and moves above a; the pinned p touched below is only stamped.
    EXPECT_EQ(itemIds(), (QStringList{"b", "a"}));
    EXPECT_EQ(model().library().items()[0].activityAt, libraryList::timestamp(m_clock.now()));
    model().library().touchItemActivity("p");
    EXPECT_EQ(model().library().pinned()[0].activityAt, libraryList::timestamp(m_clock.now()));

    model().library().setItemCustomTitle("p", "Mine");
    EXPECT_EQ(model().library().pinned()[0].customTitle, QString("Mine"));

    LibraryItem fresher = model().library().items()[0];
    fresher.title = QStringLiteral("Fresher");
    model().library().replaceItem(fresher);
    EXPECT_EQ(model().library().items()[0].title, "Fresher");
    // The list and the cache hold separate copies. If only the list were updated, the open item
    // would keep its old title.
    EXPECT_EQ(model().library().selectedItemCache()->title, "Fresher");
    EXPECT_EQ(model().library().lookupSelectedItem()->title, "Fresher");

    // An id without a folder and no id at all both give no name, so callers need not tell them
    // apart.
    EXPECT_EQ(model().library().folderName(QString("nope")), std::nullopt);
    EXPECT_EQ(model().library().folderName(std::nullopt), std::nullopt);
}

TEST_F(LibraryModelTest, ActivationReplaysReloadsAndSyncsWithoutForce)
{
    QList<bool> replays;
    OpQueue::Hooks hooks;
    hooks.replay = [&replays](bool force) { return countReplay(&replays, force); };
    queue().setHooks(hooks);
    addRow("a", 1);
    runTask(model().library().refreshAfterActivation());
    // The flag is recorded for the replay and for the sync alike, and activation must force
    // neither.
    EXPECT_EQ(replays, QList<bool>{false});
    EXPECT_EQ(itemIds(), QStringList{"a"});
    EXPECT_EQ(m_syncs, QList<bool>{false});

    // A failed reload does not stop the sync.
    service().faults().failNext("GET", "/api/library/items", 500, QJsonObject{{"error", "down"}});
    // reload() alone throws on this failure, but the activation catches it and goes on. The second
    // false in the list comes from the sync that ran after it.
    runTask(model().library().refreshAfterActivation());
    EXPECT_EQ(m_syncs, (QList<bool>{false, false}));
}

TEST_F(LibraryModelTest, APageThatArrivesAfterSignOutIsDropped)
{
    addRow("a", 1);
    service().faults().delay("GET", "/api/library/items", 300);
    QCoro::Task<void> late = model().library().reload();
    // Signing out while the request is under way means that its answer belongs to a session that
    // has ended. The task must still finish normally, add no rows and leave no spinner behind.
    model().sessionFlow().signOut();
    runTask(std::move(late));
    EXPECT_TRUE(model().library().items().isEmpty());
    EXPECT_FALSE(model().library().initialLoading());
}

TEST_F(LibraryModelTest, UsageViewsAreEmptyWithoutAnAccountAndReadItOnceLoaded)
{
    // Before the account is loaded both views fall back to an empty answer instead of reading a
    // missing account.
    EXPECT_FALSE(model().session().botAvailable());
    EXPECT_EQ(model().session().usageSummary(), std::nullopt);
    runTask(model().sessionFlow().refreshUsage());
    ASSERT_TRUE(model().session().account().has_value());
    // The account's own value is optional as well, and a missing one counts as not available.
    EXPECT_EQ(model().session().botAvailable(), model().session().account()->bot.value_or(false));
    EXPECT_EQ(model().session().usageSummary(), transcriptionMinutes(*model().session().account()));
    // Without this check the comparison above would also pass if both sides were empty.
    EXPECT_TRUE(model().session().usageSummary().has_value()) << "the service meters transcription minutes";
}

} // namespace
} // namespace quillary::test
