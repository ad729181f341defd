/*
 * Checks how NoteCanvasSaving turns edits of an item's main note, its unsaved tab and its child
 * notes into saves, notices and local drafts. The notice tests run on virtual time: they move
 * m_clock by hand, so the moment a line appears or clears is tested to the millisecond. Draft
 * saves go through the client to the fixture's service in real time, so those tests wait for
 * draftSaveFinished and then read the request log or the service's documents. The last test uses
 * no fixture: it runs a separate program, kills it, and reads what its library kept on disk.
 */
#include "ItemPageStripFixture.h"

#include "item/NoteCanvasSaving.h"
#include "support/RecordingDiagnostics.h"
#include "support/StoreWorkerGate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

namespace quillary::test {
namespace {

// A main-note save that answers after 100 ms of virtual time.
QCoro::Task<bool> answerLater(ManualClock *clock, bool ok)
{
    // The coroutine stays suspended here until a test advances the clock by 100 ms, so the clock
    // must outlive it.
    co_await clock->sleep(100);
    co_return ok;
}

// Fixture with one item, item-1. Main-note saves are answered by answerLater, so virtual time
// decides when they end, while saves of the unsaved tab are requests that the service receives and
// logs.
class NoteCanvasSavingTest : public ItemPanelTest {
protected:
    void SetUp() override
    {
        ItemPanelTest::SetUp();
        addItem(QStringLiteral("item-1"), QStringLiteral("A note"));
        m_model = makeModel();
        m_item.userItemId = QStringLiteral("item-1");
    }

    // saveOk fixes the answer to each main-note save of this canvas: true ends in "Saved on this
    // computer", false in the line that adds that it hasn't synced yet.
    std::unique_ptr<NoteCanvasSaving> makeCanvas(bool saveOk = true)
    {
        NoteCanvasSaving::Services s;
        s.model = m_model.get();
        s.api = &client();
        // The store is handed over as a function, so the canvas gets whatever m_store holds at the
        // time it asks.
        s.store = [this]() { return m_store.get(); };
        s.clock = &m_clock;
        // The save lambda captures this plain pointer and the flag, not the fixture, so it depends
        // on nothing but the clock.
        ManualClock *clock = &m_clock;
        s.saveMainNote = [clock, saveOk](QString, QString) { return answerLater(clock, saveOk); };
        return std::make_unique<NoteCanvasSaving>(m_item, s);
    }

    // Virtual time, then the queued resumptions of what it woke.
    void advance(qint64 ms)
    {
        m_clock.advance(ms);
        // Several rounds, because work resumed in one round may queue more, which a later round
        // then delivers.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Counts attempts, not notes: a POST the service refuses is included.
    int creations() { return countRequests("POST", "/api/items/item-1/outputs"); }
    // The prefix ends in a slash, so this counts saves to any existing note of item-1 without
    // telling which.
    int outputSaves() { return countRequestsStartingWith("PATCH", "/api/items/item-1/outputs/"); }

    std::unique_ptr<AppModel> m_model;
    LibraryItem m_item;
};

TEST(NoteCanvasNoticeTextTest, eachRefusalHasItsLine)
{
    // The lines are compared in full. A plain rejection and a stall share one line, so the user
    // can't tell those two apart.
    const QList<QPair<SyncRefusal, QString>> cases = {
        {SyncRefusal::rejected(500), QStringLiteral("Saved on this device. It hasn't synced yet.")},
        {SyncRefusal::verificationRequired(), QStringLiteral("Saved on this device. Verify your email to sync your changes.")},
        {SyncRefusal::noteLimit(), QStringLiteral("Saved on this device. This item already has the most notes it can hold, so this one can't sync.")},
        {SyncRefusal::tooLarge(), QStringLiteral("Saved on this device. This is too large to sync.")},
        {SyncRefusal::inTrash(), QStringLiteral("This item is in Trash. Your change is kept and will be saved if you restore it.")},
        {SyncRefusal::stalled(), QStringLiteral("Saved on this device. It hasn't synced yet.")},
        {SyncRefusal::changedElsewhere(), QStringLiteral("This changed on another device. Your version was saved as a separate note.")},
        {SyncRefusal::combined(), QStringLiteral("Combined with changes from another device.")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(noteCanvasNoticeText(c.first), c.second);
    }
}

TEST_F(NoteCanvasSavingTest, theWhisperShowsSavingThenTheOutcomeForOnePointSixSeconds)
{
    struct Case {
        bool ok;
        const char *outcome;
    };
    // Each turn makes a new canvas on the same clock, so the second starts with a blank notice
    // although 1700 ms have already passed.
    for (const Case &c : {Case{true, "Saved on this computer"}, Case{false, "Saved on this computer. It hasn't synced yet."}}) {
        auto canvas = makeCanvas(c.ok);
        // An idle notice is one space, not an empty string; checks for a cleared line must compare
        // with the space.
        EXPECT_EQ(canvas->noticeLine(), QStringLiteral(" "));
        canvas->mainSave(QStringLiteral("text"));
        EXPECT_EQ(canvas->noticeLine(), QStringLiteral("Saving\u2026"));
        advance(100);
        EXPECT_EQ(canvas->noticeLine(), QString::fromUtf8(c.outcome));
        // The 1600 ms run from the answer, not from the save: answered at 100, the outcome still
        // stands at 1699 and is gone at 1700.
        advance(1599);
        EXPECT_EQ(canvas->noticeLine(), QString::fromUtf8(c.outcome));
        advance(1);
        EXPECT_EQ(canvas->noticeLine(), QStringLiteral(" "));
    }
}

TEST_F(NoteCanvasSavingTest, aSaveDuringTheOutcomePutsSavingBackAndRestartsTheClearing)
{
    auto canvas = makeCanvas();
    canvas->mainSave(QStringLiteral("one"));
    // This step passes the first answer, due at 100 ms, so the second save starts while the first
    // outcome is showing.
    advance(1000);
    canvas->mainSave(QStringLiteral("two"));
    EXPECT_EQ(canvas->noticeLine(), QStringLiteral("Saving\u2026"));
    // Moved in two steps so that the answer at 1100 is resumed, and its 1600 ms begin, before the
    // clock goes on. The outcome must then last until 2700; a clearing left over from the first
    // save would have blanked the line before the check at 2699.
    advance(100);
    advance(1599);
    EXPECT_EQ(canvas->noticeLine(), QStringLiteral("Saved on this computer"));
    advance(1);
    EXPECT_EQ(canvas->noticeLine(), QStringLiteral(" "));
}

TEST_F(NoteCanvasSavingTest, aServerReplacementShowsItsNoticeForEightSecondsAndASecondOneRestartsThem)
{
    auto canvas = makeCanvas();
    canvas->mainServerReplaced(SyncRefusal::combined());
    EXPECT_EQ(canvas->noticeLine(), QStringLiteral("Combined with changes from another device."));
    advance(5000);
    canvas->mainServerReplaced(SyncRefusal::changedElsewhere());
    // The second notice comes at 5000 and must stand until 13000. If the first one's clearing were
    // still armed, the line would go blank at 8000, well before this check at 12999.
    advance(7999);
    EXPECT_EQ(canvas->noticeLine(), QStringLiteral("This changed on another device. Your version was saved as a separate note."));
    advance(1);
    EXPECT_EQ(canvas->noticeLine(), QStringLiteral(" "));
}

TEST_F(NoteCanvasSavingTest, aBlankUnsavedTabSendsNothing)
{
    auto canvas = makeCanvas();
    QSignalSpy finished(canvas.get(), &NoteCanvasSaving::draftSaveFinished);
    canvas->draftSave(QStringLiteral("  \n "));
    canvas->draftFlush(QStringLiteral("\n"), true);
    // Both calls report that they finished even though nothing was sent, and do so before they
    // return, since no event loop has run. A caller that waits for the signal is therefore not
    // left waiting.
    EXPECT_EQ(finished.count(), 2);
    EXPECT_FALSE(canvas->draftId().has_value());
    EXPECT_EQ(creations(), 0);
}

TEST_F(NoteCanvasSavingTest, overlappingSavesCreateTheNoteOnceAndSendTheNewerTextToIt)
{
    auto canvas = makeCanvas();
    QSignalSpy finished(canvas.get(), &NoteCanvasSaving::draftSaveFinished);
    canvas->draftSave(QStringLiteral("First words"));
    // No events run between the two calls, so the note can't have an id yet. This save has to wait
    // for the creation and then go out as a PATCH: two finished signals, one POST, one PATCH.
    canvas->draftSave(QStringLiteral("First words and more"));
    ASSERT_TRUE(waitUntil([&]() { return finished.count() == 2; }));
    ASSERT_TRUE(canvas->draftId().has_value());
    EXPECT_EQ(creations(), 1);
    EXPECT_EQ(outputSaves(), 1);
    const QString id = *canvas->draftId();
    // With the id known, a save goes straight to the existing note: the PATCH count rises to 2 and
    // the POST count stays at 1.
    canvas->draftSave(QStringLiteral("Later"));
    ASSERT_TRUE(waitUntil([&]() { return finished.count() == 3; }));
    EXPECT_EQ(outputSaves(), 2);
    EXPECT_EQ(creations(), 1);
    const auto *doc = service().state().endpoints.findDocument(demoId(), id);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->markdown, QStringLiteral("Later"));
}

// Leaving the tab right after a pause: the editor's final save, with the text the creation
// carries, comes while the note is still being created; it still reaches the note as final.
TEST_F(NoteCanvasSavingTest, aFinalSaveDuringTheCreationIsSentAsFinalEvenWithTheSameText)
{
    auto canvas = makeCanvas();
    QSignalSpy finished(canvas.get(), &NoteCanvasSaving::draftSaveFinished);
    canvas->draftSave(QStringLiteral("Same words"));
    // The text equals what the creation carries, so skipping unchanged text alone would drop this
    // save, and with it the final flag.
    canvas->draftFlush(QStringLiteral("Same words"), true);
    ASSERT_TRUE(waitUntil([&]() { return finished.count() == 2; }));
    EXPECT_EQ(creations(), 1);
    // A PATCH without "finalize" reads as false, so the list shows each save and its flag. The
    // comparison asks for exactly one PATCH, and a final one.
    QList<bool> finals;
    for (const dev::LoggedRequest &entry : service().requestLog().entries()) {
        if (entry.method == "PATCH" && entry.rawPath.startsWith("/api/items/item-1/outputs/")) {
            finals << QJsonDocument::fromJson(entry.body).object().value(QStringLiteral("finalize")).toBool();
        }
    }
    EXPECT_EQ(finals, QList<bool>{true});
}

// A refused creation leaves the tab unborn; the next save tries again as the same note, so
// the refused attempt is not left in the queue as a second note to create.
TEST_F(NoteCanvasSavingTest, aCreationTriedAgainAfterARefusalIsStillOneNote)
{
    // Fails the next POST alone; the retry further down is answered normally.
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/items/item-1/outputs"), 413, QJsonObject{});
    auto canvas = makeCanvas();
    QSignalSpy finished(canvas.get(), &NoteCanvasSaving::draftSaveFinished);
    canvas->draftSave(QStringLiteral("Too big at first"));
    ASSERT_TRUE(finished.wait(5000));
    // After the refusal the tab is back at rest: it has no id, and no creation is marked as
    // running for the next save to wait on.
    EXPECT_FALSE(canvas->draftId().has_value());
    EXPECT_FALSE(canvas->draftCreating());
    canvas->draftSave(QStringLiteral("Smaller now"));
    ASSERT_TRUE(waitUntil([&]() { return finished.count() == 2; }));
    EXPECT_TRUE(canvas->draftId().has_value());
    // The refused POST is counted too, which is why the queue and the service's documents are
    // checked below for a single note.
    EXPECT_EQ(creations(), 2);
    for (const OpQueue::Op &op : m_queue->ops()) {
        EXPECT_NE(op.kind, OpQueue::Kind::createItemNote) << "a creation is left queued";
    }
    int notes = 0;
    for (const auto &doc : service().state().endpoints.documents) {
        notes += doc.itemId == QStringLiteral("item-1") && doc.kind == QStringLiteral("note") ? 1 : 0;
    }
    EXPECT_EQ(notes, 1);
}

TEST_F(NoteCanvasSavingTest, aCreationThatEndsAfterANewTabLeavesTheNewTabUnborn)
{
    auto canvas = makeCanvas();
    QSignalSpy finished(canvas.get(), &NoteCanvasSaving::draftSaveFinished);
    canvas->draftSave(QStringLiteral("Old tab"));
    // No events have run since the save, so the creation is unanswered when the new tab opens. Its
    // answer may add the note to childNotes, but draftId now speaks for the new tab and must stay
    // empty.
    canvas->openDraftTab();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(creations(), 1);
    EXPECT_EQ(canvas->childNotes().size(), 1) << "the old tab's note shows through the reload";
    EXPECT_FALSE(canvas->draftId().has_value());
}

// "New tab +" starts the next tab before the old tab's editor goes; that editor's final save
// still belongs to the old tab's note and must neither make a second note nor give its id to
// the new tab.
TEST_F(NoteCanvasSavingTest, theFinalSaveOfAnEarlierUnsavedTabGoesToItsOwnNote)
{
    auto canvas = makeCanvas();
    QSignalSpy finished(canvas.get(), &NoteCanvasSaving::draftSaveFinished);
    // Read before openDraftTab, because afterwards this number is what tells the old tab's saves
    // from the new tab's.
    const int first = canvas->draftGeneration();
    canvas->draftSave(QStringLiteral("Old tab"), first);
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_TRUE(canvas->draftId().has_value());
    const QString id = *canvas->draftId();
    canvas->openDraftTab();
    // Passing the old generation sends the text as a PATCH to the old note. Treated as the new
    // tab's text, it would have made a second POST.
    canvas->draftFlush(QStringLiteral("Old tab, last words"), true, first);
    ASSERT_TRUE(waitUntil([&]() { return finished.count() == 2; }));
    EXPECT_EQ(creations(), 1);
    EXPECT_EQ(outputSaves(), 1);
    EXPECT_FALSE(canvas->draftId().has_value()) << "the new tab is still unborn";
    EXPECT_EQ(service().state().endpoints.findDocument(demoId(), id)->markdown, QStringLiteral("Old tab, last words"));
}


TEST_F(NoteCanvasSavingTest, typingWaitsForNoStoreWorkAndEachDraftEndsAtItsLastText)
{
    auto canvas = makeCanvas();
    {
        // The gate spans the three typing calls; timedOut staying false shows that none of them
        // waited for the store's worker. It goes at the end of this scope, before the blocking
        // reads below.
        StoreWorkerGate gate(*m_store);
        canvas->mainLocalChange(QStringLiteral("First words"));
        canvas->childLocalChange(QStringLiteral("child-1"), QStringLiteral("Child words"));
        canvas->mainLocalChange(QStringLiteral("First words, then more"));
        EXPECT_FALSE(gate.timedOut());
    }
    // A missing draft comes back as an empty string, so a lost draft fails the comparison instead
    // of crashing the test.
    auto body = [this](const QString &id) {
        const auto draft = m_store->readBlocking([this, id](Database &db) { return m_store->localDraft(db, id); });
        return draft ? draft->body : QString();
    };
    // The main note's draft is kept under the item's id plus ":source", a child's under its own
    // id. The later main text has replaced the earlier one, so drafts land in the order they were
    // typed.
    EXPECT_EQ(body(QStringLiteral("item-1:source")), QStringLiteral("First words, then more"));
    EXPECT_EQ(body(QStringLiteral("child-1")), QStringLiteral("Child words"));
    EXPECT_TRUE(canvas->editedThisVisit());
}

// Only a save that is lost or given up is reported: a final save refused by the service is; one
// made while the service cannot be reached (the client queues it, the queue delivers it later)
// is not, nor is one cut by Quit (kept here and queued).
TEST_F(NoteCanvasSavingTest, onlyASaveRefusedOrLostIsReported)
{
    const QString failed = QStringLiteral("item.note_canvas.save_failed");
    struct Case {
        const char *name;
        std::function<void()> cut;
        bool reported;
    };
    // Order matters: nothing in the loop lifts the refused connections again, so that case stands
    // last.
    const std::vector<Case> cases = {
        {"refused by the service",
         [this] {
             service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/items/item-1/outputs"), 422,
                                         QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_note")}});
         },
         true},
        {"made while the service cannot be reached", [this] { service().refuseConnectionsFor(600000); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas();
        QSignalSpy finished(canvas.get(), &NoteCanvasSaving::draftSaveFinished);
        const auto diagnostics = test::RecordingDiagnostics::startRecording();
        c.cut();
        canvas->draftFlush(QStringLiteral("Words kept"), true);
        ASSERT_TRUE(waitUntil([&]() { return finished.count() == 1; }, 15000));
        const QStringList reported = diagnostics->names();
        test::RecordingDiagnostics::stopRecording();
        // Looks for the one name rather than comparing the whole list, so other events recorded
        // during the save don't decide the result.
        EXPECT_EQ(reported.contains(failed), c.reported) << reported.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(NoteCanvasSavingTest, aSaveCutByQuitIsNotReported)
{
    auto canvas = makeCanvas();
    QSignalSpy finished(canvas.get(), &NoteCanvasSaving::draftSaveFinished);
    const auto diagnostics = test::RecordingDiagnostics::startRecording();
    // The reload after the save is held when Quit comes.
    service().faults().hangNext(QStringLiteral("GET"), QStringLiteral("/api/items/item-1/outputs"), dev::FaultInjector::Always,
                                dev::FaultInjector::PathMatch::Prefix);
    canvas->draftFlush(QStringLiteral("Words kept"), true);
    // Once this GET has arrived, the reload is what is in flight when the client shuts down. The
    // save must still finish, without a failure report.
    ASSERT_TRUE(waitUntil([&]() { return countRequestsStartingWith("GET", "/api/items/item-1/outputs") > 0; }, 15000));
    client().shutDown();
    ASSERT_TRUE(waitUntil([&]() { return finished.count() == 1; }, 15000));
    const QStringList reported = diagnostics->names();
    test::RecordingDiagnostics::stopRecording();
    EXPECT_FALSE(reported.contains(QStringLiteral("item.note_canvas.save_failed"))) << reported.join(QLatin1Char(' ')).toStdString();
    service().faults().clear();
}

TEST(NoteCanvasDraftKill, aDraftTypedASecondBeforeAKillIsThereOnTheNextStart)
{
    QTemporaryDir dir;
    QProcess typist;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All four variables point into the temporary directory, so the child process doesn't touch
    // the data or settings of the user who runs the tests.
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        env.insert(QString::fromLatin1(name), dir.filePath(QStringLiteral("home")));
    }
    typist.setProcessEnvironment(env);
    typist.start(QStringLiteral(QUILLARY_TYPED_DRAFT), {dir.filePath(QStringLiteral("library"))});
    ASSERT_TRUE(typist.waitForStarted(10000));
    QByteArray out;
    // Output may arrive in pieces, so it is gathered until the word appears. The loop also ends
    // when 60 seconds bring nothing new or the process ends, and the check below then fails with
    // its error output.
    while (!out.contains("typed") && typist.waitForReadyRead(60000)) {
        out += typist.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("typed")) << typist.readAllStandardError().constData();
    {
        // Another connection sees the draft committed within a second, sync batches or not.
        auto watcher = LibraryStore::open(dir.filePath(QStringLiteral("library")));
        ASSERT_NE(watcher, nullptr);
        auto typed = [&watcher] {
            const auto draft = watcher->readBlocking([&watcher](Database &db) { return watcher->localDraft(db, QStringLiteral("typed-note:source")); });
            return draft.has_value();
        };
        QTRY_VERIFY_WITH_TIMEOUT(typed(), 1000);
    }
    // kill() gives the process no chance to close its store or write anything more, so what is
    // read below was on disk already. CrashExit confirms that it didn't end by itself.
    typist.kill();
    ASSERT_TRUE(typist.waitForFinished(10000));
    EXPECT_EQ(typist.exitStatus(), QProcess::CrashExit);

    // The watcher's store went with its scope, so this opening stands for the next start of the
    // program.
    auto store = LibraryStore::open(dir.filePath(QStringLiteral("library")));
    ASSERT_NE(store, nullptr);
    const auto draft = store->readBlocking([&store](Database &db) { return store->localDraft(db, QStringLiteral("typed-note:source")); });
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->body, QStringLiteral("Typed a second before the kill"));
    EXPECT_TRUE(draft->pending);
}

} // namespace
} // namespace quillary::test
