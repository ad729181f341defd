// The item page against the development service: the Source tab's states through real saves,
// and the page of every item of the demo library.
#include "../app/ModelFixture.h"

#include "api/AppleNoteImport.h"
#include "item/ItemDetail.h"
#include "item/NoteCanvas.h"
#include "item/SourceTab.h"
#include "item/SourceTabModel.h"

#include "app/ui/UiShots.h"

#include <QJsonArray>

#include <future>

namespace quillary {
namespace {

class ItemPageService : public test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        signInDemo();
        addItem(QStringLiteral("src-1"), QStringLiteral("Talk"));
        service().state().endpoints.streams.sources[demoId() + QStringLiteral(" src-1")] = dev::DevSource{
            QStringLiteral("Old text"), 1,
            QJsonArray{QJsonObject{{"speaker", "Ana"}, {"start", 0}, {"text", "Old text"}}}};
        model = makeModel();
        LibraryItem item = test::runTask(client().fetchItem(QStringLiteral("src-1")));
        item.autoTransform = false;
        page = ItemPageState::create(item, ItemPageServices::fromModel(*model));
        test::runTask(page->loadPage());
    }

    void TearDown() override
    {
        // Loads the pages started end now, and the store's answers to them are delivered
        // before the store goes.
        client().shutDown();
        for (int round = 0; round < 8; ++round) {
            m_store->finishPendingWork(std::chrono::seconds(10));
            QCoreApplication::sendPostedEvents();
        }
        ModelTest::TearDown();
    }

    std::unique_ptr<AppModel> model;
    std::shared_ptr<ItemPageState> page;
};

TEST_F(ItemPageService, SourceTabStatesThroughSavesAndRefusals)
{
    SourceTabModel tab(page);
    using Mode = SourceTabModel::Mode;
    ASSERT_EQ(tab.mode(), Mode::viewing);
    tab.edit();
    EXPECT_EQ(tab.mode(), Mode::editing);
    EXPECT_EQ(tab.draft(), QStringLiteral("Ana (0:00): Old text"));

    // Unchanged text closes the editor and sends nothing.
    const int patchesBefore = countRequests("PATCH", "/api/items/src-1/source");
    tab.setDraft(QStringLiteral("  Ana (0:00): Old text \n"));
    test::runTask(tab.save());
    EXPECT_EQ(tab.mode(), Mode::viewing);
    EXPECT_EQ(countRequests("PATCH", "/api/items/src-1/source"), patchesBefore);

    tab.edit();
    tab.setDraft(QStringLiteral("Corrected text\n"));
    QCoro::Task<void> saving = tab.save();
    EXPECT_EQ(tab.mode(), Mode::saving);
    test::runTask(std::move(saving));
    EXPECT_EQ(tab.mode(), Mode::viewing);
    ASSERT_TRUE(page->source.has_value());
    EXPECT_EQ(page->source->transcript, QStringLiteral("Corrected text"));

    const struct {
        const char *refusal;
        const char *text;
    } refusals[] = {
        {"cant_edit_shared_upload", "This item's source can't be edited."},
        {"rate_limited", "Too many edits. Try again in a bit."},
        {"invalid_body", "This source is too long to save from the editor (500,000 character limit)."},
        {"something_else", "Couldn't save. Try again."},
    };
    for (const auto &r : refusals) {
        service().faults().failNext(QStringLiteral("PATCH"), QStringLiteral("/api/items/src-1/source"), 400,
                                    QJsonObject{{"error", QString::fromLatin1(r.refusal)}, {"message", QString::fromLatin1(r.refusal)}});
        tab.edit();
        tab.setDraft(QStringLiteral("Refused text"));
        test::runTask(tab.save());
        EXPECT_EQ(tab.mode(), Mode::editing) << r.refusal;
        EXPECT_EQ(tab.editError(), QString::fromLatin1(r.text)) << r.refusal;
        EXPECT_EQ(tab.draft(), QStringLiteral("Refused text"));
        tab.cancel();
        EXPECT_FALSE(tab.editError().has_value());
    }
}

// The save reached the service but the fresh source did not come back: the sent text stays the
// page's source, so the next edit starts from it.
TEST_F(ItemPageService, SentTextStaysWhenTheFollowUpFetchFails)
{
    SourceTabModel tab(page);
    tab.edit();
    tab.setDraft(QStringLiteral("Second version"));
    service().faults().failNext(QStringLiteral("GET"), QStringLiteral("/api/items/src-1/source"), 404, QJsonObject{{"error", "not_found"}});
    test::runTask(tab.save());
    EXPECT_EQ(tab.mode(), SourceTabModel::Mode::viewing) << tab.editError().value_or(QString()).toStdString();
    EXPECT_EQ(countRequests("PATCH", "/api/items/src-1/source"), 1);
    EXPECT_EQ(page->source->transcript, QStringLiteral("Second version"));
    tab.edit();
    EXPECT_EQ(tab.draft(), QStringLiteral("Second version"));
}

TEST_F(ItemPageService, EveryDemoItemOpensItsPage)
{
    const LibraryPage first = test::runTask(client().fetchLibraryPage(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("activity")));
    ASSERT_FALSE(first.rows.isEmpty());
    for (const LibraryItem &item : first.rows) {
        ItemDetail detail(item, model.get());
        detail.resize(1000, 800);
        detail.show();
        const auto &state = detail.state();
        const bool loaded = test::waitUntil([&] { return isNotesItem(item) ? !state->loadingNote : state->outputsLoaded; });
        EXPECT_TRUE(loaded) << item.userItemId.toStdString();
        test::saveUiShot(detail.grab().toImage(), QStringLiteral("demo-%1.png").arg(item.userItemId));
    }
}

// A note imported from Apple Notes opens as a note: the note canvas with its body, not the
// reader's tabs with the Markdown as source text.
TEST_F(ItemPageService, AnImportedNoteOpensAsANote)
{
    AppleNoteUpload upload;
    upload.externalId = QStringLiteral("x-coredata://trip");
    upload.title = QStringLiteral("Draft trip");
    upload.markdown = QStringLiteral("# Draft trip\n\n**List plan**\n\n```\npack()\n```\n");
    const QList<AppleNoteResult> results = test::runTask(client().importAppleNotes({upload}, true, std::nullopt));
    ASSERT_EQ(results.size(), 1);
    ASSERT_EQ(results[0].status, QStringLiteral("created"));
    const LibraryItem item = test::runTask(client().fetchItem(results[0].userItemId.value_or(QString())));
    EXPECT_TRUE(isNotesItem(item));

    ItemDetail detail(item, model.get());
    detail.resize(1000, 800);
    detail.show();
    ASSERT_TRUE(test::waitUntil([&] { return !detail.state()->loadingNote; }));
    QCoreApplication::processEvents();
    auto *canvas = detail.findChild<NoteCanvas *>();
    ASSERT_NE(canvas, nullptr);
    EXPECT_TRUE(canvas->isVisible());
    EXPECT_EQ(detail.state()->noteMarkdown.value_or(QString()), upload.markdown);
    EXPECT_TRUE(detail.sourceTab() == nullptr || !detail.sourceTab()->isVisible());
    test::saveUiShot(detail.grab().toImage(), QStringLiteral("imported-note.png"));
}

// A page left while its source comes in (a long one is decoded off the main thread) takes none
// of it and asks for its documents no more.
TEST_F(ItemPageService, APageLeftWhileItsSourceComesInTakesNoneOfIt)
{
    auto closing = ItemPageState::create(page->item(), ItemPageServices::fromModel(*model));
    const int before = countRequestsStartingWith("GET", "/api/items/src-1/outputs");
    const int sourcesBefore = countRequests("GET", "/api/items/src-1/source");
    QCoro::Task<void> loading = closing->loadPage();
    ASSERT_FALSE(loading.isReady());
    closing->close();
    ASSERT_TRUE(test::waitUntil([&] { return loading.isReady(); }));
    // Its read is stopped with it (sent or not yet, by the time the page goes).
    EXPECT_LE(countRequests("GET", "/api/items/src-1/source"), sourcesBefore + 1);
    EXPECT_FALSE(closing->source.has_value());
    EXPECT_EQ(countRequestsStartingWith("GET", "/api/items/src-1/outputs"), before);
}

// A page closed while the store reads its cached documents asks the service nothing more:
// its client may be gone by the time the store answers.
TEST_F(ItemPageService, APageClosedWhileTheStoreReadsForItAsksTheServiceNothingMore)
{
    auto closing = ItemPageState::create(page->item(), ItemPageServices::fromModel(*model));
    const int before = countRequestsStartingWith("GET", "/api/items/src-1/outputs");
    // The store's worker is held busy, so the page's read waits behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QCoro::Task<int> holding = m_store->read([released](Database &) {
        released.wait();
        return 0;
    });
    QCoro::Task<void> loading = closing->loadOutputs();
    ASSERT_FALSE(loading.isReady());
    closing->close();
    release.set_value();
    ASSERT_TRUE(m_store->finishPendingWork(std::chrono::seconds(10)));
    test::waitUntil([&] { return loading.isReady(); }, 3000);
    EXPECT_TRUE(loading.isReady());
    EXPECT_EQ(countRequestsStartingWith("GET", "/api/items/src-1/outputs"), before);
    test::runTask(std::move(holding));
}

// Pages left while the service holds their reads give their connections back: clicking through
// more rows than Qt opens connections to one host leaves none of their reads hanging.
TEST_F(ItemPageService, PagesLeftWhileTheirReadsAreHeldGiveTheirConnectionsBack)
{
    service().faults().hangNext(QStringLiteral("GET"), QStringLiteral("/api/items/src-1/"), dev::FaultInjector::Always,
                                dev::FaultInjector::PathMatch::Prefix);
    const auto heldReads = [&] {
        QList<quint64> connections;
        for (const dev::LoggedRequest &request : service().requestLog().entries()) {
            if (request.method == "GET" && request.rawPath.startsWith("/api/items/src-1/")) {
                connections.append(request.connectionId);
            }
        }
        return connections;
    };
    const qsizetype before = heldReads().size();
    constexpr int kRows = 8; // more than the six connections Qt opens to one host
    std::vector<QCoro::Task<void>> loads;
    for (int i = 0; i < kRows; ++i) {
        auto shown = ItemPageState::create(page->item(), ItemPageServices::fromModel(*model));
        loads.push_back(shown->loadPage());
        ASSERT_TRUE(test::waitUntil([&] { return heldReads().size() > before + i; })) << "the read of page " << i;
        // The next row is clicked.
        shown->close();
    }
    EXPECT_TRUE(test::waitUntil([&] {
        return std::all_of(loads.begin(), loads.end(), [](const QCoro::Task<void> &load) { return load.isReady(); });
    })) << "a left page still waits for its read";
    const QList<quint64> held = heldReads().mid(before);
    EXPECT_TRUE(test::waitUntil([&] {
        return std::none_of(held.begin(), held.end(), [&](quint64 id) { return service().httpServer().hasConnection(id); });
    })) << "a left page's read keeps its connection";
    EXPECT_EQ(client().readsInFlight(), 0);
    service().faults().clear();
}

} // namespace
} // namespace quillary
