/*
 * Runs the library's actions on items, folders and notes through an AppModel and compares the rows
 * it lists, the service's items and request log, and the queue of operations. Rows are put
 * straight into the service with addRow and show in the model after a reload or a change of scope.
 * Failures are set up at the service: a refusal of an item action brings a reload, while an
 * unreachable or failing service leaves the change on screen and an operation in the queue. A note
 * starts as a draft in births, and its first text commits it and queues its creation. Only tests
 * that call createNotesAtOnce send that creation on.
 */
#include "LibraryModelFixture.h"
#include "support/StoreWorkerGate.h"

#include "app/model/LibraryListLogic.h"
#include "store/Database.h"

#include <QEventLoop>
#include <QTimer>

namespace quillary::test {
namespace {

// The body that goes with a 402. Tests read "items" back from the notice, so the resource has to
// get through from the answer to the navigation.
const QJsonObject kQuotaBody{{"error", "quota_exceeded"}, {"resource", "items"}, {"used", 100}, {"cap", 100}};

// Adapts createNote, which gives back a string, to the hook's Task<void>. The strings are taken by
// value so that the coroutine's frame owns them after the hook has returned; api is a plain
// pointer and must outlive the task.
QCoro::Task<void> createOnService(APIClient *api, QString noteId, std::optional<QString> folderId)
{
    QCoro::Task<QString> request = api->createNote(std::move(folderId), std::move(noteId));
    co_await std::move(request);
}

// Runs the event loop for a fixed time. It is meant for checks that nothing happens, where there
// is no condition to wait for.
void settle(int ms = 100)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Adds to the shared fixture a queue that can create notes on the service and a lookup of listed
// rows by id.
class LibraryActionsTest : public LibraryModelTest {
protected:
    // Notes born here are created on the service at once, as in a signed-in session.
    void createNotesAtOnce()
    {
        OpQueue::Hooks hooks;
        // The hooks are kept by the queue after this method returns, so they capture the client's
        // address and nothing local.
        APIClient *api = &client();
        hooks.createNote = [api](QString noteId, std::optional<QString> folderId) {
            return createOnService(api, std::move(noteId), std::move(folderId));
        };
        hooks.hasSessionCookie = [api] { return api->hasSessionCookie(); };
        queue().setHooks(hooks);
        // Resumed only after the hooks are set, so a queued creation finds the hook it needs.
        queue().resume();
    }

    // Returns a copy, which stays usable after the lists change; tests use that to act on a row as
    // it was earlier. An id in neither list adds a failure and gives an empty item, so the test
    // goes on.
    LibraryItem listed(const QString &id)
    {
        for (const auto *list : {&model().library().items(), &model().library().pinned()}) {
            for (const LibraryItem &row : *list) {
                if (row.userItemId == id) {
                    return row;
                }
            }
        }
        ADD_FAILURE() << "not listed: " << id.toStdString();
        return {};
    }
};

TEST_F(LibraryActionsTest, PinMovesTheRowFirstAndTheServiceFollows)
{
    // The number sets the place in the list, so 1 comes before 2, and true makes the row a pinned
    // one.
    addRow("a", 1);
    addRow("b", 2);
    addRow("p", 3, true);
    reload();

    // The second argument is the state wanted and not a flip, so the same call can be repeated
    // below without undoing the pin.
    runTask(model().actions().togglePin(listed("a"), true));
    EXPECT_EQ(pinnedIds(), (QStringList{"a", "p"}));
    EXPECT_EQ(itemIds(), QStringList{"b"});
    EXPECT_TRUE(serviceItem("a")->pinned);

    runTask(model().actions().togglePin(listed("a"), true));
    EXPECT_EQ(pinnedIds(), (QStringList{"a", "p"})) << "pinning a pinned row keeps one copy";

    // An unpinned row goes to the front of the ordinary rows, ahead of b, though its number 3
    // would place it after.
    runTask(model().actions().togglePin(listed("p"), false));
    EXPECT_EQ(itemIds(), (QStringList{"p", "b"}));
    runTask(model().actions().togglePin(listed("b"), false));
    EXPECT_EQ(itemIds(), (QStringList{"p", "b"})) << "unpinning a listed row does not add it again";
    EXPECT_TRUE(queue().ops().isEmpty());
}

// A refusal is final: the change is taken back by a reload and nothing is queued for later. Only
// the 402 with the quota body also leaves a notice, for a pin as for a delete.
TEST_F(LibraryActionsTest, RefusedItemActionsReloadAndAQuotaRefusalIsNoticed)
{
    struct Case {
        const char *name;
        QByteArray method;
        int status;
        QJsonObject body;
        bool notice;
    };
    const std::vector<Case> cases{
        {"pin refused", "POST", 400, QJsonObject{{"error", "bad_request"}}, false},
        {"pin refused for a quota", "POST", 402, kQuotaBody, true},
        {"delete refused", "DELETE", 404, QJsonObject{{"error", "not_found"}}, false},
        {"delete refused for a quota", "DELETE", 402, kQuotaBody, true},
    };
    for (const Case &c : cases) {
        // Each case starts from the same two live rows and without a notice, so what is seen
        // afterwards belongs to that case.
        service().state().items.clear();
        addRow("a", 1);
        addRow("b", 2);
        reload();
        model().navigation().setRefusalNotice(std::nullopt);
        // The method picks both the path that fails and the action that reaches it.
        const bool pin = c.method == "POST";
        service().faults().failNext(QString::fromLatin1(c.method), pin ? "/api/items/a/pin" : "/api/items/a", c.status, c.body);
        // Counted after the setup's own reload, so the one extra request expected below is the
        // reload caused by the refusal.
        const qsizetype reloads = requestCount("GET", "/api/library/items");
        if (pin) {
            runTask(model().actions().togglePin(listed("a"), true));
        } else {
            runTask(model().actions().deleteItem(listed("a"), false));
        }
        EXPECT_EQ(requestCount("GET", "/api/library/items"), reloads + 1) << c.name;
        EXPECT_EQ(itemIds(), (QStringList{"a", "b"})) << c.name << ": the service's state is back";
        EXPECT_TRUE(pinnedIds().isEmpty()) << c.name;
        EXPECT_TRUE(queue().ops().isEmpty()) << c.name;
        EXPECT_EQ(model().navigation().refusalNotice().has_value(), c.notice) << c.name;
        if (c.notice) {
            EXPECT_EQ(model().navigation().refusalNotice()->resource, QString("items")) << c.name;
        }
    }
}

TEST_F(LibraryActionsTest, OfflineItemActionsAreQueuedAndKeepTheirChange)
{
    addRow("a", 1);
    addRow("b", 2);
    addRow("c", 3);
    reload();
    // Selected before the connection goes, so the delete below has a selection to clear.
    model().library().selectItem("b");
    goOffline();

    runTask(model().actions().togglePin(listed("a"), true));
    runTask(model().actions().deleteItem(listed("b"), false));
    EXPECT_EQ(pinnedIds(), QStringList{"a"});
    EXPECT_EQ(itemIds(), QStringList{"c"});
    EXPECT_EQ(model().library().selectedId(), std::nullopt);
    EXPECT_EQ(model().library().selectedItemCache()->userItemId, "b") << "the cache keeps the deleted row";
    // One entry for each action, in the order they were made.
    EXPECT_EQ(queuedKeys(), (QStringList{"pin:a", "delete:b"}));
}

TEST_F(LibraryActionsTest, DeleteMovesToTrashOrPurgesAndAServerErrorIsQueued)
{
    struct Case {
        const char *name;
        bool permanent;
        int failStatus;
        bool inTrash;
        bool gone;
        QStringList queued;
    };
    // In the last case the service never applies the delete: its item stays live, neither in Trash
    // nor gone, while the row has left the list and "delete:a" waits in the queue.
    const std::vector<Case> cases{
        {"to Trash", false, 0, true, false, {}},
        {"forever, from the Trash", true, 0, false, true, {}},
        {"service error: queued, change kept", false, 503, false, false, {"delete:a"}},
    };
    for (const Case &c : cases) {
        service().state().items.clear();
        queue().reset();
        const QDateTime deletedAt = QDateTime::currentDateTimeUtc();
        // addRow returns the service's own item, so the field is set there. For a permanent delete
        // both rows start in Trash, and b is five seconds older so that it lists after a.
        addRow("a", 1).deletedAt = c.permanent ? std::optional<QDateTime>(deletedAt) : std::nullopt;
        addRow("b", 2).deletedAt = c.permanent ? std::optional<QDateTime>(deletedAt.addSecs(-5)) : std::nullopt;
        runTask(model().library().showScope(c.permanent ? AppModel::Scope::trash() : AppModel::Scope::all()));
        if (c.failStatus) {
            service().faults().failNext("DELETE", "/api/items/a", c.failStatus, QJsonObject{{"error", "down"}});
        }
        runTask(model().actions().deleteItem(listed("a"), c.permanent));
        EXPECT_EQ(itemIds(), QStringList{"b"}) << c.name;
        // Looked up again after the action, since a permanent delete removes the item. Null then
        // means gone, and the Trash check below tests for it first.
        dev::DevItem *item = serviceItem("a");
        EXPECT_EQ(item == nullptr, c.gone) << c.name;
        EXPECT_EQ(item && item->isInTrash(), c.inTrash) << c.name;
        EXPECT_EQ(queuedKeys(), c.queued) << c.name;
    }
}

TEST_F(LibraryActionsTest, RestoreRemovesTheTrashRowOrReloadsAndReturnsTheText)
{
    // The row moved to Trash last lists first, so x comes before y, which is five seconds older.
    addRow("x", 1).deletedAt = QDateTime::currentDateTimeUtc();
    addRow("y", 2).deletedAt = QDateTime::currentDateTimeUtc().addSecs(-5);
    runTask(model().library().showScope(AppModel::Scope::trash()));
    ASSERT_EQ(itemIds(), (QStringList{"x", "y"}));
    model().library().selectItem("x");

    const ItemTrash::RestoreOutcome restored = runTask(model().actions().restoreItem(listed("x")));
    EXPECT_TRUE(restored.restored);
    // The fixture keeps the ids whose restore was asked for; this shows that the request was made
    // and not only the row removed.
    EXPECT_EQ(m_restored, QStringList{"x"});
    EXPECT_EQ(itemIds(), QStringList{"y"});
    EXPECT_EQ(model().library().selectedId(), std::nullopt);
    EXPECT_EQ(model().library().selectedItemCache()->userItemId, "x");

    // Refused: the row stays (the reload shows the service's Trash) and the text comes back.
    serviceItem("x")->deletedAt.reset();
    m_restoreError = APIError::restoreConflict(QStringLiteral("An item with this link is already in your library."));
    // Taken before the refused restore. A successful one only removes the row, but a refused one
    // reads the list again, which adds one request.
    const qsizetype reloads = requestCount("GET", "/api/library/items");
    const ItemTrash::RestoreOutcome refused = runTask(model().actions().restoreItem(listed("y")));
    EXPECT_FALSE(refused.restored);
    EXPECT_EQ(refused.message, "An item with this link is already in your library.");
    EXPECT_EQ(requestCount("GET", "/api/library/items"), reloads + 1);
    EXPECT_EQ(itemIds(), QStringList{"y"});
}

// Delete forever and Restore act only on an item in Trash, whatever asks: a live item is never
// sent, also while the list shows the Trash (before its first page arrives, with a live row
// taken from the library's list before) or when a page holds a live row as if it were trashed.
TEST_F(LibraryActionsTest, DeleteForeverAndRestoreReachTheServiceOnlyForAnItemInTrash)
{
    addRow("live", 1);
    addRow("gone", 2).deletedAt = QDateTime::currentDateTimeUtc();
    addRow("again", 3).deletedAt = QDateTime::currentDateTimeUtc().addSecs(-5);
    reload();
    // Copied while the row is live. The same copy is used under every scope below, as a caller
    // would that still holds a row from an earlier list.
    const LibraryItem live = listed("live");
    // Restored once in this run, and in the Trash again (another device): the Trash lists it.
    model().services().trash->markTrashed("again", false);
    m_restoreError.reset();
    runTask(model().services().trash->restore("again"));
    m_restored.clear();

    struct Case {
        const char *name;
        AppModel::Scope scope;
        // The Trash's first page is held up: nothing is listed yet.
        bool pageHeldUp;
    };
    // The second case has the Trash's rows loaded, the third has only the scope changed. Neither
    // may turn the live copy into a trashed one.
    for (const Case &c : {Case{"the whole library", AppModel::Scope::all(), false},
                          Case{"the Trash", AppModel::Scope::trash(), false},
                          Case{"the Trash before its first page", AppModel::Scope::trash(), true}}) {
        SCOPED_TRACE(c.name);
        if (c.pageHeldUp) {
            // Back to the whole library first, so that its live row is on show when the Trash is
            // chosen.
            runTask(model().library().showScope(AppModel::Scope::all()));
            service().faults().delay("GET", "/api/library/items", 3000, 1, dev::FaultInjector::PathMatch::Prefix);
            // Not awaited: the scope changes at once while the page is held. The task object goes
            // at the end of this pass, but the load carries on, and the wait after the loop sees
            // its rows.
            QCoro::Task<void> held = model().library().showScope(c.scope);
            ASSERT_TRUE(model().library().scope() == AppModel::Scope::trash());
            ASSERT_FALSE(itemIds().contains("live")) << "the library's rows under the Trash";
        } else {
            runTask(model().library().showScope(c.scope));
        }
        const qsizetype deletes = requestCountWithPrefix("DELETE", "/api/items/");
        // Asks for a permanent delete with the live copy. The counts, the service's item and the
        // queue below show that it went nowhere.
        runTask(model().actions().deleteItem(live, true));
        const ItemTrash::RestoreOutcome restore = runTask(model().actions().restoreItem(live));
        EXPECT_EQ(requestCountWithPrefix("DELETE", "/api/items/"), deletes);
        ASSERT_NE(serviceItem("live"), nullptr) << "deleted forever";
        EXPECT_FALSE(serviceItem("live")->isInTrash());
        EXPECT_FALSE(restore.restored);
        EXPECT_TRUE(m_restored.isEmpty()) << "a restore was sent for a live item";
        EXPECT_TRUE(queuedKeys().isEmpty());
    }
    // The held-up page arrives: the Trash's rows.
    ASSERT_TRUE(waitUntil([&] { return itemIds() == QStringList{"gone", "again"}; }, 10000));

    // What the Trash lists is restored and deleted forever.
    EXPECT_TRUE(runTask(model().actions().restoreItem(listed("again"))).restored);
    // Exactly one id, although this item was restored once before the loop; the earlier restore
    // doesn't stop a new one.
    EXPECT_EQ(m_restored, QStringList{"again"});
    runTask(model().actions().deleteItem(listed("gone"), true));
    EXPECT_EQ(serviceItem("gone"), nullptr);
}

// Choosing the Trash lets go of a live item; an item in Trash stays selected. What is made or
// opened from elsewhere leaves the Trash for the whole library, unless the Trash lists it.
TEST_F(LibraryActionsTest, TheTrashHoldsOnlyWhatIsInIt)
{
    addRow("live", 1);
    addRow("gone", 2).deletedAt = QDateTime::currentDateTimeUtc();
    reload();
    model().library().selectItem("live");
    runTask(model().library().showScope(AppModel::Scope::trash()));
    // The selected item is live and so has no place in Trash; changing the scope clears the
    // selection.
    EXPECT_EQ(model().library().selectedId(), std::nullopt);
    // Set by its id, because selectItem also decides on the scope, which is checked on its own
    // below.
    model().library().setSelectedId(QStringLiteral("gone"));
    // Showing the same scope again loads the list again, and the selection lasts because the item
    // is in Trash.
    runTask(model().library().showScope(AppModel::Scope::trash()));
    EXPECT_EQ(model().library().selectedId(), QString("gone"));
    EXPECT_TRUE(model().library().isInTrash(listed("gone")));

    // The Trash's own row, opened from elsewhere (the player's dock): the Trash stays.
    model().library().selectItem("gone");
    EXPECT_EQ(model().library().scope(), AppModel::Scope::trash());

    // A live item opened from elsewhere (a chat source, a link): the whole library, live.
    model().library().selectItem("live");
    EXPECT_EQ(model().library().scope(), AppModel::Scope::all());
    // The scope has changed by the time selectItem returns, but the rows of the whole library come
    // with the next page.
    ASSERT_TRUE(waitUntil([&] { return itemIds() == QStringList{"live"}; }));
    EXPECT_FALSE(model().library().isInTrash(*model().library().lookupSelectedItem()));

    // A new note: made in the library, live.
    runTask(model().library().showScope(AppModel::Scope::trash()));
    runTask(model().actions().createNote());
    EXPECT_EQ(model().library().scope(), AppModel::Scope::all());
    ASSERT_TRUE(model().library().lookupSelectedItem().has_value());
    EXPECT_FALSE(model().library().isInTrash(*model().library().lookupSelectedItem()));
    // The new note is still a draft, so the list holds only the live item and the note is found
    // through the selection.
    ASSERT_TRUE(waitUntil([&] { return itemIds() == QStringList{"live"}; }));
}

// A move to the Trash made here is the item's latest word: a first page asked for before it and
// answered after does not list the item again as live, and the item opened by its id (a link)
// is shown in Trash while the service still answers with its live copy. A restore ends it.
TEST_F(LibraryActionsTest, AMoveToTheTrashOutlivesAPageOrAnItemAskedForBeforeIt)
{
    addRow("a", 1);
    addRow("b", 2);
    reload();
    ASSERT_EQ(model().library().totalItems(), 2);

    // The page is on its way; the move's request never gets its answer.
    QCoro::Task<void> load = model().library().reload();
    // The move's request gets no answer, so the service goes on reporting the item as live while
    // the model already counts it as moved.
    service().faults().hangNext("DELETE", "/api/items/a");
    QCoro::Task<void> move = model().actions().deleteItem(listed("a"), false);
    // Runs the older load to its end, so its page is applied after the move.
    runTask(std::move(load));
    EXPECT_EQ(itemIds(), QStringList{"b"}) << "listed again as live";
    // The total was 2 before the move. It drops with the hidden row, so the count and the list
    // agree.
    EXPECT_EQ(model().library().totalItems(), 1);

    // The row is no longer listed, so the item has to be fetched by its id, which is why its
    // arrival is awaited.
    model().library().selectItem("a");
    ASSERT_TRUE(waitUntil([&] { return model().library().lookupSelectedItem().has_value(); }));
    EXPECT_TRUE(model().library().isInTrash(*model().library().lookupSelectedItem())) << "opened as live";

    // Restored: copies from its visit to the Trash are older than the restore.
    serviceItem("a")->deletedAt = QDateTime::currentDateTimeUtc();
    runTask(model().library().showScope(AppModel::Scope::trash()));
    // Kept from the visit to the Trash, with its deletion time still set. After the restore this
    // same copy must count as live, so the restore outweighs what the copy says.
    const LibraryItem trashed = listed("a");
    ASSERT_TRUE(runTask(model().actions().restoreItem(trashed)).restored);
    EXPECT_FALSE(model().library().isInTrash(trashed));
}

// A folder change is sent, then the list is read again. Errors of the change reach the caller,
// while those of the second read don't.
TEST_F(LibraryActionsTest, FolderActionsRefreshTheListAndHandErrorsToTheCaller)
{
    runTask(model().actions().createFolder("Work", std::nullopt));
    ASSERT_EQ(model().library().folders().size(), 1);
    // A copy, because the list is replaced after each change; only its id is relied on after the
    // rename.
    const Folder work = model().library().folders().first();
    EXPECT_EQ(work.name, "Work");
    runTask(model().actions().createFolder("Inner", work.id));
    ASSERT_EQ(model().library().folders().size(), 2);
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/folders")).value("parent_id").toString(), work.id);

    runTask(model().actions().renameFolder(work, "Job"));
    EXPECT_TRUE(std::any_of(model().library().folders().begin(), model().library().folders().end(),
                            [&](const Folder &f) { return f.id == work.id && f.name == "Job"; }));

    // A failed refresh after a successful change is dropped.
    service().faults().failNext("GET", "/api/folders", 500, QJsonObject{{"error", "down"}});
    EXPECT_NO_THROW(runTask(model().actions().createFolder("Third", std::nullopt)));
    // The third folder was created, but the read after it failed, so the list still shows the two
    // from before.
    EXPECT_EQ(model().library().folders().size(), 2);

    struct Case {
        const char *name;
        int status;
        QJsonObject body;
        APIError::Kind kind;
        bool notice;
    };
    const std::vector<Case> cases{
        {"refused", 400, QJsonObject{{"error", "bad_request"}, {"message", "Name taken."}}, APIError::Kind::http, false},
        {"quota", 402, kQuotaBody, APIError::Kind::cap, true},
    };
    for (const Case &c : cases) {
        model().navigation().setRefusalNotice(std::nullopt);
        service().faults().failNext("POST", "/api/folders", c.status, c.body);
        // expectThrow hands back the caught error, so its kind can be compared. The quota refusal
        // does both: it throws and leaves a notice.
        const APIError error =
            expectThrow<APIError>([&] { runTask(model().actions().createFolder("Fourth", std::nullopt)); });
        EXPECT_EQ(error.kind(), c.kind) << c.name;
        EXPECT_EQ(model().navigation().refusalNotice().has_value(), c.notice) << c.name;
    }
    // A server error on a rename goes to the caller as well, where the same sort of error on an
    // item delete is queued.
    service().faults().failNext("PATCH", "/api/folders/" + work.id, 500, QJsonObject{{"error", "down"}});
    expectThrow<APIError>([&] { runTask(model().actions().renameFolder(work, "Never")); });
}

TEST_F(LibraryActionsTest, DeletingTheShownFolderGoesBackToTheWholeLibrary)
{
    runTask(model().actions().createFolder("Work", std::nullopt));
    runTask(model().actions().createFolder("Home", std::nullopt));
    Folder work;
    Folder home;
    // Told apart by name, so the test doesn't depend on the order in which the service lists them.
    for (const Folder &f : model().library().folders()) {
        (f.name == "Work" ? work : home) = f;
    }
    addRow("a", 1);
    runTask(model().library().showScope(AppModel::Scope::folder(work.id)));
    // A query is set so that its clearing can be seen when the shown folder is deleted.
    model().library().setQuery("something");

    // The folder that isn't shown goes first, while the scope still points at the other one.
    runTask(model().actions().deleteFolder(home));
    EXPECT_EQ(model().library().scope(), AppModel::Scope::folder(work.id))
        << "another folder's deletion keeps the scope";
    EXPECT_EQ(model().library().folders().size(), 1);

    runTask(model().actions().deleteFolder(work));
    EXPECT_EQ(model().library().scope(), AppModel::Scope::all());
    EXPECT_TRUE(model().library().query().isEmpty());
    // The row belongs to no folder, so it shows only once the list has been loaded again for the
    // whole library.
    EXPECT_EQ(itemIds(), QStringList{"a"});
    EXPECT_TRUE(model().library().folders().isEmpty());
}

// Until it has text, a note lives in births and in the selection alone: no row, no request, no
// entry in the local store.
TEST_F(LibraryActionsTest, ANewNoteIsOnlyADraftUntilItHasText)
{
    runTask(model().actions().createFolder("Work", std::nullopt));
    const QString work = model().library().folders().first().id;
    runTask(model().library().showScope(AppModel::Scope::folder(work)));
    // Taken after the folder and scope requests, so a single request made for the draft would
    // change the size.
    const qsizetype before = service().requestLog().size();

    runTask(model().actions().createNote());
    ASSERT_TRUE(model().library().selectedId().has_value());
    const QString id = *model().library().selectedId();
    // The device makes the id itself, a UUID in lower case, before the service knows of the note.
    EXPECT_EQ(id, id.toLower());
    EXPECT_EQ(QUuid::fromString(id).isNull(), false);
    ASSERT_TRUE(model().library().selectedItemCache().has_value());
    EXPECT_EQ(model().library().selectedItemCache()->folderName, QString("Work"));
    // The selection finds the draft although no list holds it. The draft has the folder that was
    // on show when it was made.
    EXPECT_EQ(model().library().lookupSelectedItem()->userItemId, id);
    EXPECT_TRUE(model().library().items().isEmpty());
    EXPECT_EQ(births().drafts().value(id).folderId, work);

    // Deleting it sends nothing and only clears the selection.
    runTask(model().actions().deleteItem(*model().library().selectedItemCache(), false));
    EXPECT_EQ(model().library().selectedId(), std::nullopt);
    // For a draft the cached row goes too, unlike the delete of a listed item, where the cache
    // keeps it.
    EXPECT_EQ(model().library().selectedItemCache(), std::nullopt);
    EXPECT_FALSE(births().hasDraft(id));
    // The id is remembered as discarded, not just forgotten with its draft.
    EXPECT_TRUE(births().discarded().contains(id));
    EXPECT_TRUE(queue().ops().isEmpty());
    EXPECT_TRUE(runTask(store().localRows()).isEmpty());
    EXPECT_EQ(service().requestLog().size(), before);
}

TEST_F(LibraryActionsTest, AReloadKeepingLocalRowsKeepsTheSelectedNoteTheServiceDoesNotList)
{
    addRow("a", 1);
    reload();
    runTask(model().actions().createNote());
    const QString id = *model().library().selectedId();
    // The text commits the note and lists it. No create hook is set here, so the creation stays in
    // the queue and the service doesn't know the note.
    runTask(model().actions().saveNoteText(id, "Text"));
    ASSERT_EQ(itemIds(), (QStringList{id, "a"}));
    // Its queued creation is gone, so only the selection keeps it listed.
    queue().reset();

    runTask(model().library().reloadKeepingLocalRows());
    EXPECT_EQ(itemIds(), (QStringList{id, "a"}));
    // Once the selection is gone too, nothing holds the row and the next plain reload drops it.
    model().library().setSelectedId(std::nullopt);
    reload();
    EXPECT_EQ(itemIds(), QStringList{"a"}) << "a plain reload shows the service's list";
}

TEST_F(LibraryActionsTest, TheFirstTextCommitsTheNoteAndSavesFollow)
{
    // Needed for the POST counted below; otherwise the creation would only wait in the queue.
    createNotesAtOnce();
    addRow("a", 5);
    reload();
    runTask(model().actions().createNote());
    const QString id = *model().library().selectedId();

    // Returns true although nothing is sent: blank text counts as handled, not as a failed save.
    EXPECT_TRUE(runTask(model().actions().saveNoteText(id, " \n ")));
    EXPECT_TRUE(births().hasDraft(id)) << "a blank text keeps the draft";
    EXPECT_EQ(requestCountWithPrefix("PATCH", "/api/notes/"), 0);

    EXPECT_TRUE(runTask(model().actions().saveNoteText(id, "# Hello\nworld")));
    EXPECT_FALSE(births().hasDraft(id));
    EXPECT_EQ(itemIds(), (QStringList{id, "a"}));
    // The title is the first line without its heading mark. The snippet takes the whole text on
    // one line, so "# Hello" and "world" become "Hello world".
    EXPECT_EQ(listed(id).title, "Hello");
    EXPECT_EQ(listed(id).sourceSnippet, QString("Hello world"));
    EXPECT_TRUE(waitUntil([&] { return !model().library().creatingNotes().contains(id); }))
        << "the id leaves creatingNotes once the birth task ends";
    // Created on the service, its row is no longer one only this device knows.
    EXPECT_TRUE(runTask(store().localRows()).isEmpty());
    // One creation and one save: the first text goes out as a PATCH of its own after the POST, and
    // the blank text before it sent nothing.
    EXPECT_EQ(requestCount("POST", "/api/notes"), 1);
    EXPECT_EQ(requestCount("PATCH", "/api/notes/" + id.toUtf8()), 1);

    // A custom title stays; snippet and activity change.
    model().library().setItemCustomTitle(id, "Mine");
    // Two minutes on, so the new activity time differs from the one set when the note was
    // committed.
    m_clock.advance(120'000);
    model().library().applyNoteTextToRows(id, "Other text");
    // With a custom title set, the title taken from the text is left alone, so it stays "Hello"
    // and doesn't become "Other text".
    EXPECT_EQ(listed(id).title, "Hello");
    EXPECT_EQ(listed(id).sourceSnippet, QString("Other text"));
    EXPECT_EQ(listed(id).activityAt, libraryList::timestamp(m_clock.now()));
}

// Emptying a note that was born here deletes it like any item. A child note keeps it, in the list
// and selected, though its text is blank.
TEST_F(LibraryActionsTest, EmptyingANoteBornHereDiscardsItUnlessItHasChildNotes)
{
    createNotesAtOnce();
    struct Case {
        const char *name;
        int children;
        bool kept;
    };
    const std::vector<Case> cases{{"no child note", 0, false}, {"a child note", 1, true}};
    for (const Case &c : cases) {
        // The first case leaves a delete behind, so the queue is emptied, then set going again for
        // the next creation.
        queue().reset();
        queue().resume();
        runTask(model().actions().createNote());
        const QString id = *model().library().selectedId();
        runTask(model().actions().applyNoteChange(id, "Text", std::nullopt, 0, false));
        ASSERT_EQ(model().library().items().first().userItemId, id) << c.name << ": a change with content commits";
        // The creation has to finish first, so that the emptying meets a note the service has and
        // not one still being made.
        ASSERT_TRUE(waitUntil([&] { return !model().library().creatingNotes().contains(id); }));

        runTask(model().actions().applyNoteChange(id, "  ", QString(" "), c.children, false));
        EXPECT_EQ(libraryList::containsRow(model().library().items(), id), c.kept) << c.name;
        EXPECT_EQ(model().library().selectedId() == id, c.kept) << c.name;
        // The queue is searched by kind and item id, so other operations for the note don't count
        // as its delete.
        const bool deleteQueued = std::any_of(queue().ops().begin(), queue().ops().end(), [&](const OpQueue::Op &op) {
            return op.kind == OpQueue::Kind::deleteItem && op.payload.value("itemId") == id;
        });
        EXPECT_EQ(deleteQueued, !c.kept) << c.name;
    }
}

TEST_F(LibraryActionsTest, AQuickNoteIsListedOnlyInTheWholeLibraryAndSavedAsFinal)
{
    createNotesAtOnce();
    // Blank text makes no note: there is no id to return and nothing is queued.
    EXPECT_EQ(runTask(model().actions().saveQuickNote(" \n ")), std::nullopt);
    EXPECT_TRUE(queue().ops().isEmpty());

    struct Case {
        const char *name;
        AppModel::Scope scope;
        bool listed;
    };
    // The folder is made before the table, because one of the cases needs its id for a scope.
    runTask(model().actions().createFolder("Work", std::nullopt));
    const QString work = model().library().folders().first().id;
    const std::vector<Case> cases{
        {"whole library", AppModel::Scope::all(), true},
        {"a folder", AppModel::Scope::folder(work), false},
        {"the Trash", AppModel::Scope::trash(), false},
    };
    for (const Case &c : cases) {
        runTask(model().library().showScope(c.scope));
        const std::optional<QString> id = runTask(model().actions().saveQuickNote("Quick thought"));
        ASSERT_TRUE(id.has_value()) << c.name;
        // The note itself is made under every scope, as the checks below show. Only its row is
        // held back where the list shows a folder or the Trash.
        EXPECT_EQ(libraryList::containsRow(model().library().items(), *id), c.listed) << c.name;
        EXPECT_TRUE(births().bornHere().contains(*id)) << c.name;
        // The save can still be on its way when saveQuickNote returns, so its request is awaited
        // before its body is read.
        EXPECT_TRUE(waitUntil([&] { return requestCount("PATCH", "/api/notes/" + id->toUtf8()) == 1; })) << c.name;
        const auto save = service().requestLog().matching("PATCH", "/api/notes/" + id->toUtf8()).last();
        // A quick note is finished when it is saved, so its one save already says so to the
        // service.
        EXPECT_TRUE(bodyOf(save).value("finalize").toBool()) << c.name;
    }
}

TEST_F(LibraryActionsTest, OpeningTheItemChatOfADraftCommitsIt)
{
    model().navigation().setItemChatOpen(true);
    EXPECT_TRUE(queue().ops().isEmpty()) << "no selection: nothing";
    // Closed again because it is the change from false to true that commits a draft.
    model().navigation().setItemChatOpen(false);

    runTask(model().actions().createNote());
    const QString id = *model().library().selectedId();
    model().navigation().setItemChatOpen(true);
    // The setter returns before the commit is done, so the row is awaited.
    EXPECT_TRUE(waitUntil([&] { return libraryList::containsRow(model().library().items(), id); }));
    // No create hook is set in this test, so the creation stays in the queue, where it can be
    // seen.
    EXPECT_TRUE(queue().hasPendingCreateNote(id));

    runTask(model().actions().createNote());
    const QString second = *model().library().selectedId();
    model().navigation().setItemChatOpen(true);
    // The chat was already open, so nothing should follow; time is given for a commit that would
    // wrongly come.
    settle();
    EXPECT_TRUE(births().hasDraft(second)) << "true while already true does nothing";
}

// A model that goes, or whose session ends, while the local store is read neither reads its
// own state afterwards nor asks the service for the source.
TEST_F(LibraryActionsTest, SourceTextOfAModelGoneOrSignedOutMidReadIsNotFetched)
{
    addRow("a", 1);
    // Built by hand with the id alone, so the text can't come from the row itself.
    LibraryItem row;
    row.userItemId = QStringLiteral("a");
    for (const bool signOut : {false, true}) {
        SCOPED_TRACE(signOut ? "signed out" : "model gone");
        // A second model on the same services, so that it can be destroyed while the fixture's own
        // model stays.
        auto second = std::make_unique<AppModel>(m_services);
        second->session().setPhase(SessionState::Phase::signedIn);
        // The worker is held so the read is still in flight when the model goes: a read that
        // finished at once would rightly go on to the fetch.
        StoreWorkerGate gate(store());
        // Started and left waiting at the held store. The session's end or the model's destruction
        // then falls inside the read.
        QCoro::Task<std::optional<QString>> loading = second->actions().loadItemSource(row);
        if (signOut) {
            second->session().setPhase(SessionState::Phase::signedOut);
        } else {
            second.reset();
        }
        // Released only after the model has gone or signed out, so the read comes back to that
        // state.
        gate.release();
        EXPECT_EQ(runTask(std::move(loading)), std::nullopt);
        // Gives a fetch that was wrongly started time to reach the log before the count below.
        settle();
        EXPECT_EQ(requestCountWithPrefix("GET", "/api/items/a/"), 0);
    }
}

TEST_F(LibraryActionsTest, SourceTextComesFromAPendingEditThenNothingForNewNotesThenTheService)
{
    addRow("a", 1);
    // Puts an edit of the item's source into the local store under the item's id and ":source".
    // The write is complete when the call returns, so the load below finds it and prefers it to
    // the service's text.
    store().writeBlocking([this](Database &db) { store().saveLocalDraft(db, QStringLiteral("a:source"), "Edited here"); });
    LibraryItem row;
    row.userItemId = QStringLiteral("a");
    EXPECT_EQ(runTask(model().actions().loadItemSource(row)), QString("Edited here"));

    runTask(model().actions().createNote());
    // A new note has an empty source, which is not the same as none: an absent value would fail
    // this comparison.
    EXPECT_EQ(runTask(model().actions().loadItemSource(*model().library().selectedItemCache())), QString());

    // Neither the local store nor the service knows this id, so the answer is no value at all, and
    // no error is thrown.
    LibraryItem unknown;
    unknown.userItemId = QStringLiteral("missing");
    EXPECT_EQ(runTask(model().actions().loadItemSource(unknown)), std::nullopt);
}

} // namespace
} // namespace quillary::test
