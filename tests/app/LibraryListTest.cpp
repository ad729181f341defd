#include "LibraryModelFixture.h"

#include "app/model/LibraryListLogic.h"

#include <QEventLoop>
#include <QTimer>

namespace quillary::test {
namespace {

QCoro::Task<void> countReplay(QList<bool> *replays, bool force)
{
    replays->append(force);
    co_return;
}

TEST_F(LibraryModelTest, ReloadTakesPinnedRowsCursorAndTotalFromTheFirstPage)
{
    for (int i = 0; i < 22; ++i) {
        addRow(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), i);
    }
    addRow("p1", 50, true);
    addRow("p2", 40, true);
    reload();
    EXPECT_EQ(pinnedIds(), (QStringList{"p2", "p1"}));
    ASSERT_EQ(model().items().size(), 20);
    EXPECT_EQ(model().items().first().userItemId, "r00");
    EXPECT_TRUE(model().nextCursor().has_value());
    EXPECT_EQ(model().totalItems(), 24);
    EXPECT_FALSE(model().initialLoading());
    EXPECT_EQ(model().selectedId(), std::nullopt) << "nothing is selected while another page is shown";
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
        service().state().items.clear();
        AppModel fresh(m_services);
        int age = 0;
        for (const QString &id : c.unpinned) {
            addRow(id, ++age);
        }
        for (const QString &id : c.pinned) {
            addRow(id, ++age, true);
        }
        if (c.libraryShown) {
            fresh.navigate(AppModel::Destination::library);
        }
        runTask(fresh.reload());
        EXPECT_EQ(fresh.selectedId(), c.expected) << c.name;
        if (c.expected) {
            ASSERT_TRUE(fresh.selectedItemCache().has_value()) << c.name;
            EXPECT_EQ(fresh.selectedItemCache()->userItemId, *c.expected) << c.name;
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
    addRow("c", 0);
    AppModel fresh(m_services);
    service().faults().delay("GET", "/api/library/items", 300);
    QCoro::Task<void> running = fresh.reload();
    EXPECT_TRUE(fresh.initialLoading());
    EXPECT_EQ(ids(fresh.items()), (QStringList{"a", "b"}));
    runTask(std::move(running));
    EXPECT_EQ(ids(fresh.items()), (QStringList{"c", "a"}));
    EXPECT_FALSE(fresh.initialLoading());

    // A failed reload over a list keeps it and ends the spinner.
    service().faults().clear();
    service().faults().failNext("GET", "/api/library/items", 500, QJsonObject{{"error", "down"}});
    EXPECT_THROW(runTask(fresh.reload()), APIError);
    EXPECT_EQ(ids(fresh.items()), (QStringList{"c", "a"}));
    EXPECT_FALSE(fresh.initialLoading());
}

TEST_F(LibraryModelTest, TrashAndSearchPagesLeaveTotalPinnedAndPendingNotesAlone)
{
    addRow("a", 1);
    addRow("p", 2, true);
    addRow("gone", 3).deletedAt = QDateTime::currentDateTimeUtc();
    queue().enqueue(OpQueue::Kind::createNote, OpQueue::createNoteKey("pending"), {{"noteId", "pending"}});
    reload();
    ASSERT_EQ(itemIds(), (QStringList{"pending", "a"}));
    ASSERT_EQ(model().totalItems(), 2);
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
        runTask(model().showScope(c.scope));
        model().setQuery(c.query);
        const std::optional<int> total = model().totalItems();
        reload();
        EXPECT_EQ(itemIds(), c.items) << c.name;
        EXPECT_EQ(pinnedIds(), c.pinned) << c.name;
        EXPECT_EQ(model().totalItems(), total) << c.name << ": the total of the whole library stays";
    }

    // A trash reload over an empty list never paints the cached library page.
    AppModel fresh(m_services);
    runTask(fresh.showScope(AppModel::Scope::trash()));
    EXPECT_EQ(ids(fresh.items()), QStringList{"gone"});
    EXPECT_TRUE(fresh.pinned().isEmpty());
    EXPECT_EQ(fresh.totalItems(), std::nullopt);
}

TEST_F(LibraryModelTest, ShowScopeEmptiesTheSearchAndKeepsOldRowsUntilTheNewPage)
{
    runTask(model().createFolder("Work", std::nullopt));
    ASSERT_EQ(model().folders().size(), 1);
    const QString work = model().folders().first().id;
    addRow("a", 1);
    addRow("filed", 2).folderIds = QStringList{work};
    reload();
    model().setQuery("Item");

    service().faults().delay("GET", "/api/library/items", 300);
    QCoro::Task<void> switching = model().showScope(AppModel::Scope::folder(work));
    EXPECT_EQ(model().scope(), AppModel::Scope::folder(work));
    EXPECT_TRUE(model().query().isEmpty());
    EXPECT_EQ(itemIds(), (QStringList{"a", "filed"})) << "the previous rows stay on screen meanwhile";
    runTask(std::move(switching));
    EXPECT_EQ(itemIds(), QStringList{"filed"});
    const auto sent = service().requestLog().matching("GET", "/api/library/items").last();
    EXPECT_EQ(sent.rawQuery, "sort=activity&folder=" + work.toUtf8());
}

TEST_F(LibraryModelTest, NextPageLoadsOnlyFromTheLastRowAndOneAtATime)
{
    for (int i = 0; i < 25; ++i) {
        addRow(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), i);
    }
    reload();
    ASSERT_EQ(model().items().size(), 20);
    const auto pages = [this] { return requestCount("GET", "/api/library/items"); };
    const qsizetype afterFirst = pages();

    runTask(model().loadNextPage(model().items()[5]));
    EXPECT_EQ(pages(), afterFirst) << "a row that is not the last sends nothing";

    // A failed next page keeps the cursor, so the last row tries again.
    const std::optional<QString> cursor = model().nextCursor();
    service().faults().failNext("GET", "/api/library/items", 500, QJsonObject{{"error", "down"}});
    runTask(model().loadNextPage(model().items().last()));
    EXPECT_FALSE(model().loadingMore());
    EXPECT_EQ(model().nextCursor(), cursor);
    EXPECT_EQ(model().items().size(), 20);

    service().faults().delay("GET", "/api/library/items", 300);
    QCoro::Task<void> loading = model().loadNextPage(model().items().last());
    EXPECT_TRUE(model().loadingMore());
    runTask(model().loadNextPage(model().items().last()));
    runTask(std::move(loading));
    EXPECT_EQ(pages(), afterFirst + 2) << "the call made while loading sent nothing";
    EXPECT_FALSE(model().loadingMore());
    ASSERT_EQ(model().items().size(), 25);
    EXPECT_EQ(model().items().last().userItemId, "r24");
    EXPECT_EQ(model().nextCursor(), std::nullopt);

    runTask(model().loadNextPage(model().items().last()));
    EXPECT_EQ(pages(), afterFirst + 2) << "no cursor, no request";
    const auto sent = service().requestLog().matching("GET", "/api/library/items").last();
    EXPECT_TRUE(sent.rawQuery.startsWith("sort=activity&cursor=")) << sent.rawQuery.toStdString();
}

TEST_F(LibraryModelTest, PendingNotesAreMergedIntoTheirFolderAndTheWholeLibrary)
{
    runTask(model().createFolder("Work", std::nullopt));
    runTask(model().createFolder("Home", std::nullopt));
    ASSERT_EQ(model().folders().size(), 2);
    QString work;
    QString home;
    for (const Folder &folder : model().folders()) {
        (folder.name == "Work" ? work : home) = folder.id;
    }
    addRow("a", 1);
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
    const std::vector<Case> cases{
        {"whole library: every pending note, last queued first", AppModel::Scope::all(), {"nW", "nA", "a"}},
        {"its folder", AppModel::Scope::folder(work), {"nW"}},
        {"another folder", AppModel::Scope::folder(home), {}},
    };
    for (const Case &c : cases) {
        runTask(model().showScope(c.scope));
        EXPECT_EQ(itemIds(), c.expected) << c.name;
    }
    runTask(model().showScope(AppModel::Scope::all()));
    EXPECT_EQ(model().items()[1].title, "Stored A") << "the stored local row is shown";
    EXPECT_EQ(model().items()[0].folderName, QString("Work")) << "a built row names its folder";
    EXPECT_EQ(model().items()[0].url, "urn:manual:note");
}

TEST_F(LibraryModelTest, SelectingAnUnlistedItemFetchesItUnlessTheSelectionMovedOn)
{
    addRow("listed", 1);
    addRow("elsewhere", 2).folderIds = QStringList{addFolder("f", "F")};
    runTask(model().showScope(AppModel::Scope::folder("f")));
    ASSERT_EQ(itemIds(), QStringList{"elsewhere"});
    const auto fetches = [this](const QString &id) {
        return requestCount("GET", "/api/items/" + id.toUtf8());
    };

    model().selectItem("elsewhere");
    EXPECT_EQ(model().selectedItemCache()->userItemId, "elsewhere");
    EXPECT_EQ(fetches("elsewhere"), 0) << "a listed id is not fetched";

    model().selectItem("listed");
    EXPECT_TRUE(waitUntil([&] { return model().selectedItemCache()->userItemId == "listed"; }));
    EXPECT_EQ(model().selectedItemCache()->title, "Item listed");

    // The fetch of "listed" answers late, after the selection moved to another item.
    service().faults().delay("GET", "/api/items/listed", 300);
    model().selectItem("listed");
    model().selectItem("elsewhere");
    EXPECT_TRUE(waitUntil([&] { return fetches("listed") == 2; }));
    QEventLoop loop;
    QTimer::singleShot(600, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(model().selectedItemCache()->userItemId, "elsewhere");
}

TEST_F(LibraryModelTest, RowUpdatesFollowTheIdInBothLists)
{
    addRow("a", 1);
    addRow("b", 2);
    addRow("p", 3, true);
    reload();
    model().selectItem("b");

    m_clock.advance(60'000);
    model().touchItemActivity("b");
    EXPECT_EQ(itemIds(), (QStringList{"b", "a"}));
    EXPECT_EQ(model().items()[0].activityAt, libraryList::timestamp(m_clock.now()));
    model().touchItemActivity("p");
    EXPECT_EQ(model().pinned()[0].activityAt, libraryList::timestamp(m_clock.now()));

    model().setItemCustomTitle("p", "Mine");
    EXPECT_EQ(model().pinned()[0].customTitle, QString("Mine"));

    LibraryItem fresher = model().items()[0];
    fresher.title = QStringLiteral("Fresher");
    model().replaceItem(fresher);
    EXPECT_EQ(model().items()[0].title, "Fresher");
    EXPECT_EQ(model().selectedItemCache()->title, "Fresher");
    EXPECT_EQ(model().lookupSelectedItem()->title, "Fresher");

    EXPECT_EQ(model().folderName(QString("nope")), std::nullopt);
    EXPECT_EQ(model().folderName(std::nullopt), std::nullopt);
}

TEST_F(LibraryModelTest, ActivationReplaysReloadsAndSyncsWithoutForce)
{
    QList<bool> replays;
    OpQueue::Hooks hooks;
    hooks.replay = [&replays](bool force) { return countReplay(&replays, force); };
    queue().setHooks(hooks);
    addRow("a", 1);
    runTask(model().refreshAfterActivation());
    EXPECT_EQ(replays, QList<bool>{false});
    EXPECT_EQ(itemIds(), QStringList{"a"});
    EXPECT_EQ(m_syncs, QList<bool>{false});

    // A failed reload does not stop the sync.
    service().faults().failNext("GET", "/api/library/items", 500, QJsonObject{{"error", "down"}});
    runTask(model().refreshAfterActivation());
    EXPECT_EQ(m_syncs, (QList<bool>{false, false}));
}

TEST_F(LibraryModelTest, APageThatArrivesAfterSignOutIsDropped)
{
    addRow("a", 1);
    service().faults().delay("GET", "/api/library/items", 300);
    QCoro::Task<void> late = model().reload();
    model().signOut();
    runTask(std::move(late));
    EXPECT_TRUE(model().items().isEmpty());
    EXPECT_FALSE(model().initialLoading());
}

TEST_F(LibraryModelTest, UsageViewsAreEmptyWithoutAnAccountAndReadItOnceLoaded)
{
    EXPECT_FALSE(model().botAvailable());
    EXPECT_EQ(model().usageSummary(), std::nullopt);
    runTask(model().refreshUsage());
    ASSERT_TRUE(model().account().has_value());
    EXPECT_EQ(model().botAvailable(), model().account()->bot.value_or(false));
    EXPECT_EQ(model().usageSummary(), transcriptionMinutes(*model().account()));
    EXPECT_TRUE(model().usageSummary().has_value()) << "the service meters transcription minutes";
}

} // namespace
} // namespace quillary::test
