/*
 * Drives the save bar through key presses, pastes, picked files and saves, and checks its rows,
 * texts and the app model's navigation. Most tests use gatedBar(), whose saves wait in a
 * GateSender until the test answers or fails them by link or file name, so the test decides the
 * order in which they end. The tests with realBar() send to the development service or, when
 * offline, to the queue. A list save is a run: the test starts it, settles the rows that started,
 * then calls waitForRunEnd() before it looks at the outcome. Timed behaviour follows m_clock,
 * which the tests advance by hand.
 */
#include "GateSender.h"

#include "app/LibraryModelFixture.h"
#include "capture/SaveBarModel.h"

#include "api/APIError.h"
#include "app/model/WindowCommands.h"

#include <QFile>
#include <QTemporaryDir>

namespace quillary {
namespace {

using test::GateSender;
using Mode = SaveBarModel::Mode;
using Status = SaveBarModel::BulkStatus;

class SaveBarTest : public test::LibraryModelTest {
protected:
    std::shared_ptr<GateSender> gate = std::make_shared<GateSender>();

    // Saves a test left unanswered end before the fixture goes.
    void TearDown() override
    {
        gate->cancelWaiting();
        test::LibraryModelTest::TearDown();
    }

    // The bar takes the gate that is current at this call. A test that replaces gate must do so
    // before it makes the bar, or it would look at a gate the bar doesn't use.
    std::unique_ptr<SaveBarModel> gatedBar() { return fresh(std::make_unique<SaveBarModel>(&model(), m_clock, gate)); }
    std::unique_ptr<SaveBarModel> realBar() { return fresh(std::make_unique<SaveBarModel>(&model(), m_clock)); }
    std::unique_ptr<SaveBarModel> fresh(std::unique_ptr<SaveBarModel> bar)
    {
        // A new bar may get the address of one destroyed earlier, for instance in a loop. With an
        // old count of 1 left under that address, waitForRunEnd() would wait for a second run that
        // never comes.
        m_runsSeen.remove(bar.get());
        return bar;
    }

    static QList<Status> statuses(const SaveBarModel &bar)
    {
        QList<Status> list;
        for (const auto &row : bar.bulkRows()) {
            list << row.status;
        }
        return list;
    }
    static QStringList labels(const SaveBarModel &bar)
    {
        QStringList list;
        for (const auto &row : bar.bulkRows()) {
            list << row.label;
        }
        return list;
    }
    static QStringList links(int n)
    {
        QStringList list;
        for (int i = 1; i <= n; ++i) {
            list << QStringLiteral("https://example.com/%1").arg(i);
        }
        return list;
    }
    // Waits for the run started last to go through its ending (after the list's reload).
    void waitForRunEnd(SaveBarModel &bar)
    {
        // An unseen bar counts as 0, so a run that ended before this call is still noticed: 1 > 0
        // holds at once. Call this once for each run, because a second call waits for another
        // ending.
        const int before = m_runsSeen[&bar];
        // A failed ASSERT leaves this helper but not the calling test, and the seen count then
        // stays as it was.
        ASSERT_TRUE(test::waitUntil([&] { return bar.runsFinished() > before; }));
        m_runsSeen[&bar] = bar.runsFinished();
    }
    QHash<const SaveBarModel *, int> m_runsSeen;
    // Creates a file of exactly the given size and returns its path. Sizes from 1 to 4095 get real
    // bytes. Zero and larger sizes are set through resize(), so a file over the upload limit needs
    // no buffer of that size in memory.
    QString writeFile(const QString &name, qint64 size)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        if (size > 0 && size < 4096) {
            file.write(QByteArray(size, 'x'));
        } else {
            file.resize(size);
        }
        return path;
    }
    // Removed together with its files when the fixture is destroyed, so paths from writeFile()
    // hold for the whole test.
    QTemporaryDir m_files;
};

// Return, Shift-Return and Ctrl-Return in the link field, by input state.
TEST_F(SaveBarTest, KeyMatrix)
{
    struct Row {
        const char *name;
        bool bulkEntry;
        Qt::KeyboardModifiers modifiers;
        int rowsAfter;
        bool singleSaveStarted;
        bool runStarted;
    };
    // The columns after the name are: whether bulk entry is on, the modifiers, the rows expected
    // afterwards, and whether a single save or a run has started.
    const Row rows[] = {
        {"Return, link state, saves the link", false, Qt::NoModifier, 0, true, false},
        {"Shift-Return, link state, adds to the list", false, Qt::ShiftModifier, 1, false, false},
        {"Ctrl-Return, link state, is not the bar's", false, Qt::ControlModifier, 0, true, false},
        {"Return, bulk entry, adds", true, Qt::NoModifier, 1, false, false},
        {"Shift-Return, bulk entry, adds", true, Qt::ShiftModifier, 1, false, false},
        {"Ctrl-Return, bulk entry, saves the list", true, Qt::ControlModifier, 1, false, true},
        {"Ctrl-Shift-Return, bulk entry, saves", true, Qt::ControlModifier | Qt::ShiftModifier, 1, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each case gets its own bar, since rows and a pending save from the case before would
        // change what Return does.
        auto bar = gatedBar();
        if (row.bulkEntry) {
            bar->startBulkEntry();
        }
        bar->setUrl(QStringLiteral("https://example.com/a"));
        bar->pressReturn(row.modifiers);
        EXPECT_EQ(bar->bulkRows().size(), row.rowsAfter);
        EXPECT_EQ(bar->pending(), row.singleSaveStarted);
        EXPECT_EQ(bar->bulkRunning(), row.runStarted);
        // The field empties when its link becomes a row. A single save that is still waiting at
        // the gate keeps the text.
        EXPECT_EQ(bar->url().isEmpty(), row.rowsAfter > 0);
    }
}

TEST_F(SaveBarTest, PastedLinksBecomeRowsOnceAndOneLinkStaysInTheField)
{
    auto bar = gatedBar();
    bar->setUrl(QStringLiteral("https://a.example/x www.b.example"));
    EXPECT_EQ(bar->url(), QString());
    EXPECT_EQ(labels(*bar), QStringList({"https://a.example/x", "https://www.b.example"}));
    EXPECT_EQ(bar->linkPrompt(QStringLiteral("hint")), QStringLiteral("Paste more links…"));
    EXPECT_EQ(bar->saveTitle(), QStringLiteral("Save 2"));
    EXPECT_TRUE(bar->inBulkEntry());

    // The same links again add nothing but still empty the field and clear the messages.
    bar->setUrl(QStringLiteral("nope"));
    bar->pressReturn(Qt::NoModifier);
    EXPECT_EQ(bar->error(), QStringLiteral("That doesn't look like a link yet."));
    EXPECT_EQ(bar->url(), QStringLiteral("nope"));
    // The second message lives in the app model's navigation and not in the bar, and the repeated
    // paste has to clear it too.
    model().navigation().setSaveRefusal(SaveRefusalNotice{QStringLiteral("No minutes left.")});
    bar->setUrl(QStringLiteral("https://a.example/x, https://www.b.example"));
    EXPECT_EQ(bar->bulkRows().size(), 2);
    EXPECT_EQ(bar->url(), QString());
    EXPECT_EQ(bar->error(), std::nullopt);
    EXPECT_EQ(model().navigation().saveRefusal(), std::nullopt);

    // One link stays in the field; Return then adds it (bulk entry), typed twice it is listed once.
    bar->setUrl(QStringLiteral("https://c.example"));
    EXPECT_EQ(bar->url(), QStringLiteral("https://c.example"));
    bar->pressReturn(Qt::NoModifier);
    bar->setUrl(QStringLiteral("https://c.example"));
    bar->pressReturn(Qt::NoModifier);
    // Two rows from the first paste and one for c.example make three. The second Return on the
    // same link adds no row but still empties the field.
    EXPECT_EQ(bar->bulkRows().size(), 3);
    EXPECT_EQ(bar->url(), QString());
    // Blank text does nothing.
    bar->setUrl(QStringLiteral("  \t"));
    bar->pressReturn(Qt::NoModifier);
    EXPECT_EQ(bar->error(), std::nullopt);
}

TEST_F(SaveBarTest, PasteCommandSplitsInLinkModeAndKeepsTheTextInFileMode)
{
    auto bar = gatedBar();
    bar->pasteCommand(QStringLiteral("https://a.example https://b.example"));
    EXPECT_EQ(bar->bulkRows().size(), 2);
    EXPECT_EQ(bar->url(), QString());

    auto fileBar = gatedBar();
    fileBar->selectMode(Mode::file);
    fileBar->pasteCommand(QStringLiteral("https://a.example https://b.example"));
    // Pasting text in file mode switches the bar to link mode. The two links are left unsplit
    // there, whereas the bar already in link mode turned them into rows.
    EXPECT_EQ(fileBar->mode(), Mode::url);
    EXPECT_EQ(fileBar->url(), QStringLiteral("https://a.example https://b.example"));
    EXPECT_TRUE(fileBar->bulkRows().isEmpty());
}

TEST_F(SaveBarTest, SaveButtonStateAndTitle)
{
    struct Row {
        const char *name;
        // Brings a new bar into the state under test. The gate never answers in this test, so the
        // cases with a save or a run stay in progress while they are checked.
        std::function<void(SaveBarModel &)> setUp;
        bool disabled;
        const char *title;
    };
    const QString file = writeFile(QStringLiteral("a.pdf"), 10);
    // Outside bulk entry any text that isn't blank enables the button, even one that is no link.
    // In bulk entry the field must hold a link. Once rows are listed the title gives their number,
    // and during a run it gives finished rows over the run's size, here 0/4.
    const Row rows[] = {
        {"empty link field", [](SaveBarModel &) {}, true, "Save"},
        {"blank link field", [](SaveBarModel &b) { b.setUrl(QStringLiteral(" \t ")); }, true, "Save"},
        {"any text", [](SaveBarModel &b) { b.setUrl(QStringLiteral("not a link")); }, false, "Save"},
        {"bulk entry without a link", [](SaveBarModel &b) { b.startBulkEntry(); b.setUrl(QStringLiteral("words")); }, true, "Save"},
        {"bulk entry with a link", [](SaveBarModel &b) { b.startBulkEntry(); b.setUrl(QStringLiteral("www.a.example")); }, false, "Save"},
        {"file mode without a file", [](SaveBarModel &b) { b.selectMode(Mode::file); }, true, "Save"},
        {"file mode with a file", [file](SaveBarModel &b) { b.selectMode(Mode::file); b.takePickedFiles({file}); }, false, "Save"},
        {"file cleared", [file](SaveBarModel &b) { b.selectMode(Mode::file); b.takePickedFiles({file}); b.clearFile(); }, true, "Save"},
        {"single save running", [](SaveBarModel &b) { b.setUrl(QStringLiteral("https://a.example")); b.startSave(); }, true, "Working…"},
        {"three rows", [](SaveBarModel &b) { b.appendLinkRows(links(3)); }, false, "Save 3"},
        {"one row", [](SaveBarModel &b) { b.appendLinkRows(links(1)); }, false, "Save 1"},
        {"run under way", [](SaveBarModel &b) { b.appendLinkRows(links(4)); b.startSave(); }, true, "Saving 0/4…"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto bar = gatedBar();
        row.setUp(*bar);
        EXPECT_EQ(bar->saveDisabled(), row.disabled);
        // The titles contain an ellipsis character, so the narrow strings are read as UTF-8.
        EXPECT_EQ(bar->saveTitle(), QString::fromUtf8(row.title));
    }
}

TEST_F(SaveBarTest, CountAndPickedFiles)
{
    auto bar = gatedBar();
    const QString a = writeFile(QStringLiteral("a.pdf"), 10);
    const QString b = writeFile(QStringLiteral("b.txt"), 10);
    bar->selectMode(Mode::file);
    // An empty pick, as from a cancelled dialog, must leave the bar without a file.
    bar->takePickedFiles({});
    EXPECT_EQ(bar->filePath(), std::nullopt);
    bar->takePickedFiles({a});
    EXPECT_EQ(bar->filePath(), a);
    EXPECT_TRUE(bar->bulkRows().isEmpty());
    bar->appendLinkRows(links(1));
    EXPECT_EQ(bar->countText(), QStringLiteral("1 link"));
    // With a row already listed, a picked file becomes a row instead of the bar's single file. The
    // earlier a.pdf is no longer chosen and isn't among the rows either.
    bar->takePickedFiles({b});
    EXPECT_EQ(bar->filePath(), std::nullopt);
    // One link and one file are counted as items; the word link is used while the list holds just
    // links.
    EXPECT_EQ(bar->countText(), QStringLiteral("2 items"));
    bar->takePickedFiles({b});
    // Picking the same file twice gives two rows. Links behave differently, since a repeated one
    // is listed once.
    EXPECT_EQ(labels(*bar), QStringList({"https://example.com/1", "b.txt", "b.txt"}));
}

TEST_F(SaveBarTest, ThreeWorkersTakeRowsInListOrder)
{
    // One and two rows leave some of the three workers without work, while seven rows make them
    // take more as they finish.
    for (int n : {1, 2, 7}) {
        SCOPED_TRACE(n);
        // A new gate starts with an empty record, and it has to exist before gatedBar() hands it
        // to the bar.
        gate = std::make_shared<GateSender>();
        auto bar = gatedBar();
        bar->appendLinkRows(links(n));
        bar->startSave();
        const int workers = std::min(n, 3);
        EXPECT_EQ(gate->started, links(n).mid(0, workers));
        if (n == 7) {
            // Finishing out of order: the freed worker takes the next row in list order.
            gate->answer(links(7)[1], QStringLiteral("id-2"));
            // Links 1, 2 and 3 started first. Answering 2 frees one worker, which takes 4, so 1, 3
            // and 4 are waiting.
            EXPECT_EQ(gate->inFlight(), QStringList({links(7)[0], links(7)[2], links(7)[3]}));
            gate->answer(links(7)[3], QStringLiteral("id-4"));
            gate->answer(links(7)[0], QStringLiteral("id-1"));
            EXPECT_EQ(gate->inFlight().size(), 3);
            // The answers for 4 and 1 let 5 and 6 start. Links 2, 4 and 1 are finished, which
            // makes 3 of 7, while 3, 5 and 6 wait.
            EXPECT_EQ(bar->saveTitle(), QStringLiteral("Saving 3/7…"));
        }
        // Goes through the links in list order, so each one has started by the time its answer
        // comes. With seven links, answering 3 lets 7 start, well before the loop reaches it.
        for (const QString &link : links(n)) {
            gate->answer(link, QStringLiteral("id-") + link.section(u'/', -1));
        }
        EXPECT_EQ(gate->started, links(n));
        waitForRunEnd(*bar);
    }
}

TEST_F(SaveBarTest, ASuccessfulRunRemovesOnlyItsRowsAndLinksAddedMeanwhileStay)
{
    auto bar = gatedBar();
    bar->appendLinkRows(links(2));
    bar->startSave();
    ASSERT_TRUE(bar->bulkRunning());
    // Typed while the run is under way: a pending row outside the run.
    bar->setUrl(QStringLiteral("https://later.example"));
    // Rows are listed, so Return adds the link to them instead of saving it alone. The run under
    // way doesn't take it up.
    bar->pressReturn(Qt::NoModifier);
    ASSERT_EQ(bar->bulkRows().size(), 3);
    EXPECT_TRUE(bar->saveDisabled());
    // Clearing the list has no effect while a run is under way, so the three rows stay.
    bar->clearBulkRows();
    EXPECT_EQ(bar->bulkRows().size(), 3);

    gate->answer(links(2)[0], QStringLiteral("item-1"));
    gate->answer(links(2)[1], QStringLiteral("item-2"));
    waitForRunEnd(*bar);
    ASSERT_TRUE(test::waitUntil([&] { return model().navigation().destination() == AppModel::Destination::library; }));
    // The run ends on the item of its first row, although the second row was answered last.
    EXPECT_EQ(model().library().selectedId(), QStringLiteral("item-1"));
    EXPECT_EQ(labels(*bar), QStringList({"https://later.example"}));
    EXPECT_EQ(statuses(*bar), QList<Status>({Status::pending}));
    EXPECT_EQ(bar->bulkSummary(), std::nullopt);
}

TEST_F(SaveBarTest, ARowRemovedWhileQueuedIsSkippedAndOneRemovedWhileSavingIsNotWritten)
{
    auto bar = gatedBar();
    bar->appendLinkRows(links(5));
    bar->startSave();
    // The ids are read before anything is removed, because removing row 0 shifts the indexes of
    // the rows after it. Row 0 is with a worker by now, while row 3 still waits for one.
    const QUuid saving = bar->bulkRows()[0].id;
    const QUuid queued = bar->bulkRows()[3].id;
    bar->removeBulkRow(saving);
    bar->removeBulkRow(queued);
    // The save of the removed row was already sent, so its answer still arrives and frees a
    // worker. That worker passes over the removed fourth row and takes the fifth.
    gate->answer(links(5)[0], QStringLiteral("id-1"));
    gate->answer(links(5)[1], QStringLiteral("id-2"));
    gate->answer(links(5)[2], QStringLiteral("id-3"));
    gate->answer(links(5)[4], QStringLiteral("id-5"));
    EXPECT_EQ(gate->started, QStringList({links(5)[0], links(5)[1], links(5)[2], links(5)[4]}));
    waitForRunEnd(*bar);
}

// A cap refusal differs from an ordinary failure. Its row goes back to pending, no further rows
// start, and the app model's navigation carries the notice in place of a summary.
TEST_F(SaveBarTest, ACapRefusalStopsTheRunWithoutASummary)
{
    auto bar = gatedBar();
    bar->appendLinkRows(links(6));
    bar->startSave();
    gate->answer(links(6)[0], QStringLiteral("id-1"));
    // The fourth row started when the first ended; the third is refused.
    gate->fail(links(6)[2], APIError::cap(CapError{402, QStringLiteral("cap_reached"), QStringLiteral("items"), std::nullopt, 10, 10, std::nullopt}));
    EXPECT_TRUE(bar->bulkRunning());
    // Rows held by the other workers finish; nothing more starts.
    gate->answer(links(6)[1], QStringLiteral("id-2"));
    gate->fail(links(6)[3], APIError::http(500, QStringLiteral("Broken.")));
    waitForRunEnd(*bar);
    EXPECT_EQ(gate->started, links(6).mid(0, 4));
    // Row 3, which met the cap, is pending again, while row 4 has an error from its own failure.
    // Rows 5 and 6 were never started.
    EXPECT_EQ(statuses(*bar),
              QList<Status>({Status::done, Status::done, Status::pending, Status::error, Status::pending, Status::pending}));
    EXPECT_EQ(bar->bulkSummary(), std::nullopt);
    EXPECT_TRUE(model().navigation().refusalNotice().has_value());
    // Four rows are unsaved: the pending rows 3, 5 and 6 and the failed row 4.
    EXPECT_EQ(bar->saveTitle(), QStringLiteral("Save 4"));

    // The next Save takes the pending and failed rows only.
    gate->started.clear();
    bar->startSave();
    // Four rows are eligible but there are three workers, so the sixth link hasn't started yet.
    // These saves are left waiting and TearDown() cancels them.
    EXPECT_EQ(gate->started, QStringList({links(6)[2], links(6)[3], links(6)[4]}));
}

TEST_F(SaveBarTest, AFailedRowGivesASummaryAndSaveAgainRetriesOnlyIt)
{
    auto bar = gatedBar();
    bar->appendLinkRows(links(5));
    bar->startSave();
    // Answering in list order works although three rows run at a time: each settled row frees a
    // worker for the next, so row 4 has started before its turn comes.
    for (int i = 0; i < 5; ++i) {
        if (i == 2) {
            gate->fail(links(5)[i], APIError::http(422, QStringLiteral("That page is private.")));
        } else {
            gate->answer(links(5)[i], QStringLiteral("id-%1").arg(i + 1));
        }
    }
    waitForRunEnd(*bar);
    EXPECT_EQ(bar->summaryText(), QStringLiteral("Saved 4, 1 failed. Save again retries the failed ones."));
    EXPECT_EQ(bar->bulkRows()[2].error, QStringLiteral("That page is private."));
    // A failed row can be taken off the list, while a saved one can't.
    EXPECT_TRUE(bar->rowRemovable(bar->bulkRows()[2]));
    EXPECT_FALSE(bar->rowRemovable(bar->bulkRows()[0]));

    gate->started.clear();
    bar->startSave();
    EXPECT_EQ(gate->started, QStringList({links(5)[2]}));
    gate->answer(links(5)[2], QStringLiteral("id-3"));
    waitForRunEnd(*bar);
    ASSERT_TRUE(test::waitUntil([&] { return bar->bulkRows().isEmpty(); }));
    // The retry saved id-3, yet the selection is id-1. The first item of the whole list counts,
    // including rows saved by an earlier run.
    EXPECT_EQ(model().library().selectedId(), QStringLiteral("id-1"));
}

TEST_F(SaveBarTest, AnExhaustedMinutesRowFailsWithTheMessageAndTheRunGoesOn)
{
    auto bar = gatedBar();
    bar->appendLinkRows(links(2));
    bar->startSave();
    // Unlike a cap refusal, running out of minutes marks the row as failed and lets the run end
    // with a summary. The message shows on the row and in navigation as well.
    gate->fail(links(2)[0], APIError::minutesExhausted(MinutesRefusal{QStringLiteral("No minutes left this month.")}));
    gate->answer(links(2)[1], QStringLiteral("id-2"));
    waitForRunEnd(*bar);
    EXPECT_EQ(bar->bulkRows()[0].error, QStringLiteral("No minutes left this month."));
    EXPECT_EQ(model().navigation().saveRefusal(), SaveRefusalNotice{QStringLiteral("No minutes left this month.")});
    EXPECT_EQ(bar->bulkSummary(), (SaveBarModel::BulkSummary{1, 1}));
}

// A file over the service's limit fails its row before the upload opens it; an empty one
// fails as a bad request, and a single one tells why.
TEST_F(SaveBarTest, FilesAreCheckedBeforeAnythingIsSent)
{
    auto bar = gatedBar();
    // One byte above the limit is the smallest size that has to be refused.
    const QString big = writeFile(QStringLiteral("big.mov"), kMaxUploadBytes + 1);
    const QString empty = writeFile(QStringLiteral("empty.txt"), 0);
    const QString fine = writeFile(QStringLiteral("fine.txt"), 100);
    bar->selectMode(Mode::file);
    // The file gone.pdf is never written, so its path leads nowhere. It gives the same row error
    // as the empty file.
    bar->takePickedFiles({big, empty, m_files.filePath(QStringLiteral("gone.pdf")), fine});
    bar->startSave();
    // Three of the four rows fail without reaching the gate, so the last row has already started
    // when startSave() returns.
    EXPECT_EQ(gate->started, QStringList({"fine.txt"}));
    gate->answer(QStringLiteral("fine.txt"), QStringLiteral("id-fine"));
    waitForRunEnd(*bar);
    EXPECT_EQ(bar->bulkRows()[0].error, QStringLiteral("That file is over the 50 MB limit."));
    EXPECT_EQ(bar->bulkRows()[1].error, QStringLiteral("Bad request URL."));
    EXPECT_EQ(bar->bulkRows()[2].error, QStringLiteral("Bad request URL."));
    EXPECT_EQ(bar->bulkRows()[3].status, Status::done);

    auto single = gatedBar();
    single->selectMode(Mode::file);
    single->takePickedFiles({big});
    single->startSave();
    ASSERT_TRUE(test::waitUntil([&] { return !single->pending(); }));
    EXPECT_EQ(single->error(), QStringLiteral("That file is over the 50 MB limit."));
    // A failed single save keeps its file chosen, so the user can try again without picking it
    // anew.
    EXPECT_EQ(single->filePath(), big);
    single->takePickedFiles({empty});
    single->startSave();
    ASSERT_TRUE(test::waitUntil([&] { return !single->pending(); }));
    // The same empty file gives a general message as a single save, whereas its row in a list
    // shows the error's own text.
    EXPECT_EQ(single->error(), QStringLiteral("Couldn't save that. Try again."));
    EXPECT_EQ(gate->started, QStringList({"fine.txt"}));
}

TEST_F(SaveBarTest, ASingleLinkIsSavedFiledAndSelectedThenSavedClearsAfterTheHold)
{
    const QString folderId = addFolder(QStringLiteral("f-1"), QStringLiteral("Reading"));
    auto bar = realBar();
    bar->chooseFolder(Folder{folderId, QStringLiteral("Reading"), std::nullopt, 0});
    // The spaces and the tab around the link must not reach the service; the request body below is
    // compared with the trimmed address.
    bar->setUrl(QStringLiteral("  https://example.com/article\t"));
    bar->pressReturn(Qt::NoModifier);
    EXPECT_TRUE(bar->pending());
    ASSERT_TRUE(test::waitUntil([&] { return model().navigation().destination() == AppModel::Destination::library; }));
    const auto analyse = lastRequest("POST", "/api/analyze");
    ASSERT_TRUE(analyse.has_value());
    EXPECT_EQ(bodyOf(*analyse).value(QStringLiteral("url")).toString(), QStringLiteral("https://example.com/article"));
    EXPECT_EQ(bodyOf(*analyse).value(QStringLiteral("auto_transform")).toBool(), true);
    ASSERT_TRUE(model().library().selectedId().has_value());
    const QString id = *model().library().selectedId();
    // Filing is a request of its own, made with the id that the save returned.
    EXPECT_EQ(requestCount("POST", QByteArray("/api/items/") + id.toUtf8() + "/folders"), 1);
    EXPECT_TRUE(bar->saved());
    EXPECT_EQ(bar->saveTitle(), QStringLiteral("Saved"));
    EXPECT_EQ(bar->url(), QString());
    // Stops one millisecond before the hold ends. Handling pending events then gives a timer that
    // fired too early the chance to show itself while the bar must still read as saved.
    m_clock.advance(SaveBarModel::kSavedShowsMs - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->saved());
    m_clock.advance(1);
    EXPECT_TRUE(test::waitUntil([&] { return !bar->saved(); }));
    EXPECT_EQ(bar->saveTitle(), QStringLiteral("Save"));
}

TEST_F(SaveBarTest, OfflineALinkCountsAsSavedAndIsQueued)
{
    auto bar = realBar();
    goOffline();
    bar->setUrl(QStringLiteral("https://example.com/offline"));
    bar->startSave();
    ASSERT_TRUE(test::waitUntil([&] { return bar->saved(); }));
    EXPECT_EQ(bar->url(), QString());
    EXPECT_EQ(bar->error(), std::nullopt);
    // The window stays where it was. An online save moves to the library and selects its item, but
    // here the link is just queued.
    EXPECT_EQ(model().navigation().destination(), AppModel::Destination::home);
    ASSERT_EQ(queue().ops().size(), 1);
    EXPECT_EQ(queue().ops()[0].kind, OpQueue::Kind::saveUrl);
    EXPECT_EQ(queue().ops()[0].payload.value(QStringLiteral("url")), QStringLiteral("https://example.com/offline"));
}

TEST_F(SaveBarTest, FileRowsStreamToTheServiceAndTheRunEndsOnTheFirstItem)
{
    auto bar = realBar();
    const QString a = writeFile(QStringLiteral("notes.txt"), 200);
    const QString b = writeFile(QStringLiteral("more.md"), 300);
    bar->selectMode(Mode::file);
    bar->takePickedFiles({a, b});
    bar->startSave();
    // The rows disappear once the whole run has succeeded, so an empty list also means that both
    // uploads worked.
    ASSERT_TRUE(test::waitUntil([&] { return bar->bulkRows().isEmpty(); }));
    EXPECT_EQ(model().navigation().destination(), AppModel::Destination::library);
    EXPECT_TRUE(model().library().selectedId().has_value());
    EXPECT_EQ(requestCount("POST", "/api/uploads/finalize-document"), 2);
}

TEST_F(SaveBarTest, FolderListIsATreeWithoutOrphans)
{
    model().library().setFolders({Folder{QStringLiteral("a"), QStringLiteral("A"), std::nullopt, 0},
                                  Folder{QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a"), 0},
                                  Folder{QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("missing"), 0},
                                  Folder{QStringLiteral("d"), QStringLiteral("D"), std::nullopt, 0}});
    auto bar = gatedBar();
    QStringList shown;
    for (const FolderTreeRow &row : bar->folderTree()) {
        shown << QStringLiteral("%1@%2").arg(row.folder.name).arg(row.depth);
    }
    // Folder c names a parent that isn't in the list, so it is left out rather than shown at the
    // top level. B stands one level below its parent A.
    EXPECT_EQ(shown, QStringList({"A@0", "B@1", "D@0"}));
}

// The folder made from the picker is chosen by the id the service gave it, even when another
// folder has the same name; a refusal keeps the field with its text and says why.
TEST_F(SaveBarTest, ANewFolderIsChosenByItsIdAndAFailureKeepsTheField)
{
    addFolder(QStringLiteral("parent"), QStringLiteral("Work"));
    // The parent gets a fixed id, so that the nested folder below can refer to it.
    service().state().folders.back().id = QStringLiteral("parent");
    dev::DevFolder nested;
    nested.id = QStringLiteral("nested-reading");
    nested.accountId = accountId();
    nested.name = QStringLiteral("Reading");
    nested.parentId = QStringLiteral("parent");
    nested.createdAt = QDateTime::currentDateTimeUtc().addDays(-1);
    // The nested folder has the name the test is about to create, an older date and the first
    // place in the list. Choosing by name could therefore pick this one instead of the new folder.
    service().state().folders.insert(service().state().folders.begin(), nested);

    auto bar = realBar();
    bar->toggleFolderPicker();
    ASSERT_TRUE(test::waitUntil([&] { return !model().library().folders().isEmpty(); }));
    bar->beginNewFolder();
    bar->setNewFolderName(QStringLiteral("  Reading "));
    bar->submitNewFolder();
    // A second submit while the first is still in flight must be ignored, which the count of one
    // POST confirms.
    bar->submitNewFolder();
    EXPECT_TRUE(bar->creatingFolder());
    ASSERT_TRUE(test::waitUntil([&] { return !bar->creatingFolder(); }));
    EXPECT_EQ(requestCount("POST", "/api/folders"), 1);
    ASSERT_TRUE(bar->targetFolder().has_value());
    EXPECT_NE(bar->targetFolder()->id, QStringLiteral("nested-reading"));
    EXPECT_EQ(bar->targetFolder()->name, QStringLiteral("Reading"));
    EXPECT_EQ(bar->targetFolder()->parentId, std::nullopt);
    // No value means that the name field is closed, which differs from an open field with an empty
    // text.
    EXPECT_EQ(bar->newFolderName(), std::nullopt);
    EXPECT_FALSE(bar->folderPickerOpen());

    // The same name again at the top level is refused: nothing is chosen, the text stays.
    bar->chooseNoFolder();
    // The successful creation closed the picker, so this toggle opens it again.
    bar->toggleFolderPicker();
    bar->beginNewFolder();
    bar->setNewFolderName(QStringLiteral("Reading"));
    bar->submitNewFolder();
    ASSERT_TRUE(test::waitUntil([&] { return !bar->creatingFolder(); }));
    EXPECT_EQ(bar->targetFolder(), std::nullopt);
    EXPECT_EQ(bar->newFolderName(), QStringLiteral("Reading"));
    EXPECT_TRUE(bar->folderError().has_value());
    EXPECT_TRUE(bar->folderPickerOpen());

    // A name of spaces does nothing.
    bar->setNewFolderName(QStringLiteral("   "));
    bar->submitNewFolder();
    EXPECT_FALSE(bar->creatingFolder());
}

TEST_F(SaveBarTest, AFocusRequestIsConsumedOnceAndFocusesOnlyTheLinkField)
{
    // Both bars share one app model and therefore one focus request, which goes to whichever bar
    // looks first.
    auto linkBar = gatedBar();
    auto fileBar = gatedBar();
    fileBar->selectMode(Mode::file);
    int linkFocused = 0;
    int fileFocused = 0;
    QObject::connect(linkBar.get(), &SaveBarModel::focusLinkField, [&] { ++linkFocused; });
    QObject::connect(fileBar.get(), &SaveBarModel::focusLinkField, [&] { ++fileFocused; });
    model().navigation().setSaveBarFocusRequested(true);
    // The file bar has no link field to focus, yet it uses up the request. Otherwise the request
    // would linger and steal the focus later.
    fileBar->honorFocusRequest();
    EXPECT_FALSE(model().navigation().saveBarFocusRequested());
    model().navigation().setSaveBarFocusRequested(true);
    linkBar->honorFocusRequest();
    // Consumed: a second look finds no request.
    linkBar->honorFocusRequest();
    // The focus signal comes after a delay on the test clock, so nothing has been counted before
    // this step.
    m_clock.advance(SaveBarModel::kFocusDelayMs);
    // Both delays ended at the same moment; the file bar's had its turn by the time the link
    // bar's focus arrived.
    ASSERT_TRUE(test::waitUntil([&] { return linkFocused == 1; }));
    EXPECT_EQ(fileFocused, 0);
    EXPECT_EQ(linkFocused, 1);
}

} // namespace
} // namespace quillary
