// The importer model against the development service: scanning a generated database (states,
// grouping, preselection, failures, cancellation), the selection rules, and the run's batches,
// cap, failures and cancellation.

#include "EndpointFixture.h"
#include "NotesFixture.h"

#include "api/Folder.h"
#include "api/LibraryItemDisplay.h"
#include "import/NotesImporter.h"
#include "platform/QuillaryError.h"
#include "support/RecordingDiagnostics.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>

using namespace quillary;
using namespace quillary::test::notes;
namespace notes = quillary::test::notes;
using Importer = AppleNotesImporter;
using Step = AppleNotesImporter::Step;
using State = AppleNotesImporter::NoteState;

namespace {

// Uses the id as the title too, so an expected layout can be read off the ids alone. An absent
// date leaves modifiedAt unset, which is how the grouping test gets an undated note.
AppleNotesStore::Note storeNote(const QString &id, std::optional<QString> folder, std::optional<qint64> modified)
{
    AppleNotesStore::Note note;
    note.externalId = id;
    note.title = id;
    note.folder = folder;
    if (modified)
        note.modifiedAt = QDateTime::fromSecsSinceEpoch(*modified, Qt::UTC);
    note.markdown = id + QLatin1Char('\n');
    return note;
}

// The match is exact and case-sensitive. An unknown word falls back to newNote rather than
// failing, so both "odd" and "Changed" read as new, and a status added by the service later would
// leave its notes importable.
TEST(NotesImporterRules, StatusStrings)
{
    const struct {
        const char *status;
        State state;
    } cases[] = {{"new", State::newNote},       {"changed", State::changed},     {"edited_here", State::editedHere},
                 {"imported", State::imported}, {"deleted", State::deleted},     {"in_progress", State::inProgress},
                 {"odd", State::newNote},       {"Changed", State::newNote}};
    for (const auto &c : cases)
        EXPECT_EQ(Importer::stateFromStatus(QString::fromLatin1(c.status)), c.state) << c.status;
}

// The ids carry the rule each note tests. Names sort without regard to case, or "archive" would
// land after "Work". A note with no folder joins the group called "Notes", beside those whose
// folder really has that name. Inside a group the newest comes first and undated notes come last:
// Work's dates 100, 300, 200, 200 come out as 300, 200, 200, 100, with the two equal ones still in
// input order.
TEST(NotesImporterRules, GroupingAndOrder)
{
    const QVector<AppleNotesStore::Note> notes = {
        storeNote("w-old", QStringLiteral("Work"), 100), storeNote("loose", std::nullopt, 50),
        storeNote("a-undated", QStringLiteral("archive"), std::nullopt), storeNote("w-new", QStringLiteral("Work"), 300),
        storeNote("n-folder", QStringLiteral("Notes"), 400), storeNote("a-dated", QStringLiteral("archive"), 10),
        storeNote("w-tie-1", QStringLiteral("Work"), 200), storeNote("w-tie-2", QStringLiteral("Work"), 200),
        storeNote("b", QStringLiteral("Books"), 1)};
    // Only w-new has a state in the map. The other ids are missing from it and must come out as
    // newNote, which the last check reads from w-old.
    const auto groups = Importer::groupNotes(notes, {{"w-new", State::changed}});
    QStringList layout;
    for (const auto &group : groups) {
        QStringList ids;
        for (const auto &row : group.notes)
            ids << row.note.externalId;
        layout << group.name + QLatin1String(": ") + ids.join(QLatin1Char(','));
    }
    EXPECT_EQ(layout, QStringList({"archive: a-dated,a-undated", "Books: b", "Notes: n-folder,loose",
                                   "Work: w-new,w-tie-1,w-tie-2,w-old"}));
    EXPECT_EQ(groups.last().notes.first().state, State::changed);
    EXPECT_EQ(groups.last().notes.last().state, State::newNote);
}

class NotesImporterTest : public test::EndpointTest {
protected:
    QTemporaryDir files;
    // The root for the importer's temporary copies, kept apart from the database's own directory.
    // Tests can then take an empty scratch directory as proof that no copy was left behind.
    QTemporaryDir scratch;

    QString databasePath() const { return files.filePath(QStringLiteral("NoteStore.sqlite")); }

    // Writes to the same path each time, so a test can change its notes and scan again.
    // writeDatabase returns an empty string on success. A failed ASSERT here leaves only this
    // helper, and the calling test runs on.
    void writeNotes(const QVector<NoteRow> &notes, const QVector<FolderRow> &folders = {{1, QStringLiteral("Work")}})
    {
        notes::Database database;
        database.folders = folders;
        database.notes = notes;
        ASSERT_EQ(writeDatabase(databasePath(), database), QString());
    }

    // Adds pk to the modified date, so a higher pk is a newer note: pk 12 gets 700000012 and is
    // listed before pk 10. Tests that depend on row order or batch order rely on this. The default
    // folder 1 is the "Work" folder that writeNotes creates by default.
    static NoteRow row(qint64 pk, const QString &id, std::optional<qint64> folder = 1, double modified = 700000000.0)
    {
        NoteRow note;
        note.pk = pk;
        note.identifier = id;
        note.title = QStringLiteral("Title ") + id;
        note.folderPk = folder;
        note.createdAt = 690000000.0;
        note.modifiedAt = modified + pk;
        // The importer turns this body into "Body <id>" plus a newline, the markdown that later
        // tests compare against.
        note.data = storedBody(QStringLiteral("Body ") + id);
        return note;
    }

    std::unique_ptr<Importer> makeImporter()
    {
        auto importer = std::make_unique<Importer>(&client(), &m_bus);
        importer->setTemporaryRoot(scratch.path());
        return importer;
    }

    // Scans the test database and waits for the scan to settle.
    std::unique_ptr<Importer> scanned()
    {
        auto importer = makeImporter();
        importer->chooseFile(databasePath());
        // Checked before any event is processed, so chooseFile must enter the scanning step
        // synchronously and not when the worker first reports.
        EXPECT_EQ(importer->step(), Step::scanning);
        waitIdle(*importer);
        return importer;
    }

    // Covers scans and runs alike, since isBusy() is true during both. A timeout is recorded as a
    // failure but does not end the test, so the checks after it still run on an importer that may
    // be unsettled.
    static void waitIdle(Importer &importer)
    {
        EXPECT_TRUE(test::waitUntil([&] { return !importer.isBusy(); }, 20000));
    }

    // The log grows over the whole test, scans included, so callers take a count beforehand and
    // compare the difference.
    qsizetype requestCount(const QByteArray &path) { return service().requestLog().matching("POST", path).size(); }

    // Pads the number to three digits, giving n000, n001 and so on, with pks from 10 upwards. The
    // last row is the newest and so leads its group.
    QVector<NoteRow> manyRows(int count)
    {
        QVector<NoteRow> rows;
        for (int index = 0; index < count; ++index)
            rows << row(10 + index, QStringLiteral("n%1").arg(index, 3, 10, QLatin1Char('0')));
        return rows;
    }
};

// No file has been chosen, so databasePath() still reports the default location, and begin() must
// come to rest on the access step with no scan running.
TEST_F(NotesImporterTest, BeginShowsTheFileChoiceWithoutADatabase)
{
    auto importer = makeImporter();
    QSignalSpy spy(importer.get(), &Importer::changed);
    importer->begin();
    EXPECT_EQ(importer->step(), Step::access);
    EXPECT_FALSE(importer->isBusy());
    EXPECT_EQ(importer->databasePath(), Importer::defaultDatabasePath());
}

TEST_F(NotesImporterTest, ScanClassifiesGroupsAndPreselects)
{
    // "gone" has no folder and so forms the "Notes" group by itself, while the other three share
    // "Work". That gives two groups, with "Notes" first by name.
    writeNotes({row(10, "fresh"), row(11, "landed"), row(12, "edited"), row(13, "gone", std::nullopt)});
    // Must be queued before the scan, which uses it up. The results are in a different order from
    // the rows, so states have to be matched by external_id and not by position. "fresh" gets an
    // unknown status and therefore counts as new.
    service().faults().respondNext(
        "POST", "/api/import/apple-notes/status",
        dev::HttpResponse::json(200, QJsonObject{{"results", QJsonArray{
            QJsonObject{{"external_id", "landed"}, {"status", "imported"}},
            QJsonObject{{"external_id", "edited"}, {"status", "edited_here"}},
            QJsonObject{{"external_id", "gone"}, {"status", "deleted"}},
            QJsonObject{{"external_id", "fresh"}, {"status", "something_else"}}}}}));
    auto importer = scanned();
    EXPECT_EQ(importer->step(), Step::choose);
    EXPECT_FALSE(importer->error());
    ASSERT_EQ(importer->groups().size(), 2);
    EXPECT_EQ(importer->groups()[0].name, QStringLiteral("Notes"));
    // Only the new note is chosen in advance. The imported one, the one edited here and the
    // deleted one each need a decision by the user, and the deleted one cannot be chosen at all.
    EXPECT_EQ(importer->selected(), QSet<QString>({"fresh"}));
    EXPECT_EQ(importer->count(State::editedHere), 1);
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());

    // The folder tri-state and its toggle.
    const auto work = importer->groups()[1].notes; // edited, landed, fresh: all selectable
    const auto notes = importer->groups()[0].notes; // gone: not selectable
    // The steps share one importer and each starts from the selection the previous one left, so
    // they cannot be reordered or run singly.
    const struct {
        const char *what;
        std::function<void()> act;
        // The first flag means the whole folder is chosen, the second that only part of it is.
        // With three selectable notes, one chosen gives {false, true}, three give {true, false}
        // and none gives {false, false}.
        Importer::FolderSelection work;
        QSet<QString> selected;
    } steps[] = {
        {"one of three", [] {}, {false, true}, {"fresh"}},
        {"folder toggle selects all", [&] { importer->toggleFolder(work); }, {true, false}, {"fresh", "landed", "edited"}},
        {"again deselects all", [&] { importer->toggleFolder(work); }, {false, false}, {}},
        {"a deleted row does not toggle", [&] { importer->toggle(notes[0]); }, {false, false}, {}},
        {"a folder of deleted rows stays", [&] { importer->toggleFolder(notes); }, {false, false}, {}},
        {"one row", [&] { importer->toggle(work[0]); }, {false, true}, {"edited"}},
        {"new and changed", [&] { importer->selectNewAndChanged(); }, {false, true}, {"fresh"}},
    };
    // A partly chosen folder fills up on the first toggle and empties on the second. In the "one
    // row" step work[0] is "edited", the newest by its pk of 12. selectNewAndChanged() then
    // replaces the selection instead of adding to it, so "edited" drops out and "fresh" returns.
    for (const auto &s : steps) {
        s.act();
        EXPECT_EQ(importer->folderSelection(work), s.work) << s.what;
        EXPECT_EQ(importer->selected(), s.selected) << s.what;
    }
    // With no selectable note in the folder, "all are chosen" would be true of an empty set. The
    // folder must read as not chosen instead of showing a full tick.
    EXPECT_EQ(importer->folderSelection(notes), (Importer::FolderSelection{false, false}));
}

TEST_F(NotesImporterTest, StatusRequestsGoInSlices)
{
    auto importer = makeImporter();
    writeNotes(manyRows(5));
    // Taken before chooseFile so that the difference below counts this scan's requests alone.
    const qsizetype before = requestCount("/api/import/apple-notes/status");
    importer->chooseFile(databasePath());
    waitIdle(*importer);
    // Five ids fit in a single status request; they are not asked about one by one.
    EXPECT_EQ(requestCount("/api/import/apple-notes/status") - before, 1);
    // The service's own answer is used here, with no canned reply. It has seen none of these
    // notes, so all five count as new and are chosen in advance.
    EXPECT_EQ(importer->selected().size(), 5);
}

TEST_F(NotesImporterTest, ScanFailures)
{
    auto recorder = test::RecordingDiagnostics::startRecording();
    // Stops the recording in a destructor, so it also ends when an ASSERT returns from the test
    // early and cannot run on into the next test.
    struct Restore {
        ~Restore() { test::RecordingDiagnostics::stopRecording(); }
    } restore;
    writeNotes({row(10, "a")});

    // A service refusal: the choose step with the service's text, a diagnostic, no notes.
    service().faults().failNext("POST", "/api/import/apple-notes/status", 500,
                                QJsonObject{{"error", "boom"}, {"message", "The service is down."}});
    auto importer = scanned();
    EXPECT_EQ(importer->step(), Step::choose);
    EXPECT_TRUE(importer->error().has_value());
    EXPECT_TRUE(importer->groups().isEmpty());
    // value(0) gives an empty string when nothing was recorded, so a missing diagnostic fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(recorder->names().value(0), QStringLiteral("import.apple_notes.scan_failed"));

    // A file that is not a Notes database: back to the file choice with the reader's text.
    QFile junk(databasePath());
    // Truncating replaces the good database at the same path with bytes that have no SQLite
    // header, so the failure now comes from the reader and not from the service.
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    // The same importer is used again while it still holds the service's error. The check on the
    // text's beginning therefore also proves that a new scan replaces the old message.
    importer->chooseFile(databasePath());
    waitIdle(*importer);
    EXPECT_EQ(importer->step(), Step::access);
    EXPECT_TRUE(importer->error().value_or(QString()).startsWith(QStringLiteral("Couldn't read the Notes database: ")));
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());
}

TEST_F(NotesImporterTest, AFailedCopyWaitsForTheUser)
{
    // The picked file reads, but the write-ahead log beside it cannot be copied. The importer
    // goes to the file choice with the reason and starts nothing more on its own (a refusal
    // once made it scan again at once, for ever).
    notes::Database database;
    database.notes = {row(10, "a")};
    // Notes in the write-ahead log make writeDatabase leave a -wal file beside the database. The
    // remove below is asserted, so the test stops if that file was never there.
    database.walNotes = {row(11, "b")};
    ASSERT_EQ(writeDatabase(databasePath(), database), QString());
    const QString wal = databasePath() + QLatin1String("-wal");
    ASSERT_TRUE(QFile::remove(wal));
    ASSERT_TRUE(QDir().mkdir(wal)); // opens, but cannot be read as a file
    auto importer = makeImporter();
    QSignalSpy spy(importer.get(), &Importer::changed);
    importer->chooseFile(databasePath());
    waitIdle(*importer);
    EXPECT_EQ(importer->step(), Step::access);
    EXPECT_TRUE(importer->error().has_value());
    // The count is taken once the importer is idle. Any later signal would mean that it had
    // started something by itself.
    const qsizetype settled = spy.size();
    QThreadPool::globalInstance()->waitForDone();
    // Several rounds, because handling one queued event can post another. A restarted scan would
    // need more than one pass to show itself.
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    EXPECT_EQ(spy.size(), settled);
    // The database itself may have been copied before the log failed, so a partial copy must be
    // cleared away too.
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());
    EXPECT_FALSE(importer->isBusy());
}

TEST_F(NotesImporterTest, ACancelledScanWritesNothing)
{
    writeNotes({row(10, "a")});
    const qsizetype before = requestCount("/api/import/apple-notes/status");
    auto importer = makeImporter();
    importer->chooseFile(databasePath());
    // Comes straight after chooseFile with no event processed in between, so the worker's result
    // cannot have been delivered yet. isBusy() must turn false at once, without waiting for the
    // worker.
    importer->cancel();
    EXPECT_FALSE(importer->isBusy());
    // Created after cancel(), so it sees only signals caused by the late result. The expected
    // count is therefore zero.
    QSignalSpy spy(importer.get(), &Importer::changed);
    // Let the read finish on its worker and its result reach the scan.
    QThreadPool::globalInstance()->waitForDone();
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    EXPECT_EQ(spy.size(), 0);
    // The status request follows the read, so a result that was still acted on after the cancel
    // would show up here as one more request.
    EXPECT_EQ(requestCount("/api/import/apple-notes/status"), before);
    EXPECT_TRUE(importer->groups().isEmpty());
    EXPECT_TRUE(importer->selected().isEmpty());
    EXPECT_EQ(importer->skipped(), Importer::Skipped{});
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());
}

// With 45 notes and at most 20 to a request, the run goes out as 20, 20 and 5. That is where the
// progress values 20, 40, 45 and the count of three batches come from.
TEST_F(NotesImporterTest, RunSendsBatchesAndTallies)
{
    writeNotes(manyRows(45));
    auto importer = scanned();
    ASSERT_EQ(importer->selected().size(), 45);
    // Set before the start, so it governs the whole run. The check on the request bodies below
    // finds no "folder" in any batch, although the option is switched back on while the run is
    // going.
    importer->setKeepFolders(false);
    importer->startImport();
    EXPECT_EQ(importer->step(), Step::importing);
    importer->setKeepFolders(true); // the running import keeps what it started with
    QVector<qint64> progress;
    // Connected after setKeepFolders(true), so a signal from that call cannot become the first
    // entry. Only the first three values are compared, since further signals may follow when the
    // run finishes.
    QObject::connect(importer.get(), &Importer::changed, [&] { progress << importer->progress().done; });
    importer->startImport(); // refused while running
    waitIdle(*importer);
    EXPECT_EQ(importer->step(), Step::done);
    EXPECT_EQ(progress.mid(0, 3), (QVector<qint64>{20, 40, 45}));
    EXPECT_EQ(importer->progress(), (Importer::Progress{45, 45}));
    EXPECT_EQ(importer->tally().created, 45);
    EXPECT_TRUE(importer->firstItemId().has_value());
    // The rows take their new state from the run itself, without another scan. The selection stays
    // as it was, so the finished step can still show what was chosen.
    EXPECT_EQ(importer->count(State::imported), 45);
    EXPECT_EQ(importer->selected().size(), 45);
    EXPECT_TRUE(m_posted.contains(QStringLiteral("quillary.mac.library.reload")));
    int batches = 0;
    for (const auto &request : service().requestLog().matching("POST", "/api/import/apple-notes")) {
        ++batches;
        for (const auto &note : bodyOf(request).value("notes").toArray()) {
            EXPECT_FALSE(note.toObject().contains("folder"));
            // The scan kept the bodies; each is converted for its own batch.
            EXPECT_EQ(note.toObject().value("markdown").toString(),
                      QStringLiteral("Body ") + note.toObject().value("external_id").toString() + QLatin1Char('\n'));
        }
    }
    // The second startImport() must have added nothing: a second run would have raised this above
    // three.
    EXPECT_EQ(batches, 3);

    // A second scan sees them in; the run again counts them unchanged.
    auto again = scanned();
    EXPECT_EQ(again->count(State::imported), 45);
    EXPECT_TRUE(again->selected().isEmpty());
    // Imported notes are not chosen in advance, so nothing is selected after this scan. The toggle
    // takes the folder from none to all 45.
    again->toggleFolder(again->groups()[0].notes);
    again->startImport();
    waitIdle(*again);
    EXPECT_EQ(again->tally().unchanged, 45);
}

TEST_F(NotesImporterTest, RunFailuresCapAndCancellation)
{
    auto recorder = test::RecordingDiagnostics::startRecording();
    struct Restore {
        ~Restore() { test::RecordingDiagnostics::stopRecording(); }
    } restore;
    writeNotes(manyRows(45));

    // A failed batch: counted, its text kept through later good batches, the rest still sent.
    auto importer = scanned();
    // Queued faults are used up in order, one for each batch. The first 20 notes fail, the next 20
    // get a success with no results and so enter no count, and the last 5 reach the service
    // itself. That gives 20 failed and 5 created, with progress still at 45 of 45.
    service().faults().failNext("POST", "/api/import/apple-notes", 500, QJsonObject{{"error", "boom"}});
    service().faults().respondNext("POST", "/api/import/apple-notes",
                                   dev::HttpResponse::json(200, QJsonObject{{"results", QJsonArray{}}}));
    importer->startImport();
    waitIdle(*importer);
    EXPECT_EQ(importer->tally().failed, 20);
    EXPECT_EQ(importer->tally().created, 5);
    EXPECT_TRUE(importer->error().has_value());
    EXPECT_EQ(importer->progress(), (Importer::Progress{45, 45}));
    // The batch with empty results is not what is reported first; the refused one is, and its
    // "batch" extra holds the 20 notes it carried.
    EXPECT_EQ(recorder->names().value(0), QStringLiteral("import.apple_notes.batch_failed"));
    EXPECT_EQ(recorder->lastExtras().value(QStringLiteral("batch")).toLongLong(), 20);

    // A quota refusal on the second batch halts the run where it stands.
    auto capped = scanned();
    // Five notes are already in from the run above, so this scan chooses only the others in
    // advance. Clearing first lets the toggle start from none and end with all 45.
    capped->setSelected({});
    capped->toggleFolder(capped->groups()[0].notes);
    ASSERT_EQ(capped->selected().size(), 45);
    // The first batch succeeds with no results and the second meets the quota. Unlike the 500
    // above, a 402 with quota_exceeded ends the run, so the third batch is never sent and the
    // request count rises by exactly 2.
    service().faults().respondNext("POST", "/api/import/apple-notes",
                                   dev::HttpResponse::json(200, QJsonObject{{"results", QJsonArray{}}}));
    service().faults().failNext("POST", "/api/import/apple-notes", 402,
                                QJsonObject{{"error", "quota_exceeded"}, {"resource", "items"}, {"cap", 20}});
    // The earlier run has posted the reload as well. Without clearing, the check at the end would
    // pass on that old entry.
    m_posted.clear();
    const qsizetype batchesBefore = requestCount("/api/import/apple-notes");
    capped->startImport();
    waitIdle(*capped);
    EXPECT_TRUE(capped->halted());
    // Progress stops at the 20 notes of the accepted batch. The refused batch counts neither as
    // done nor as failed, so the tally stays empty too.
    EXPECT_EQ(capped->progress(), (Importer::Progress{20, 45}));
    EXPECT_EQ(capped->step(), Step::done);
    EXPECT_EQ(capped->tally(), Importer::Tally{});
    EXPECT_EQ(requestCount("/api/import/apple-notes") - batchesBefore, 2);
    EXPECT_EQ(capped->selected().size(), 45);
    // A halted run may already have added notes, so the library is told to reload even though the
    // run did not complete.
    EXPECT_TRUE(m_posted.contains(QStringLiteral("quillary.mac.library.reload")));

    // Cancelled before the next batch: the run ends without sending more.
    auto cancelled = scanned();
    cancelled->setSelected({});
    cancelled->toggleFolder(cancelled->groups()[0].notes);
    // A slow reply keeps the first batch outstanding, so cancel() lands while the run is between
    // sending and receiving.
    service().faults().delay("POST", "/api/import/apple-notes", 200, 1);
    cancelled->startImport();
    // Whether the first batch is in the log by now depends on timing. The check below therefore
    // allows one more request but not two, since a second would mean that the run went on after
    // the cancel.
    const qsizetype before = requestCount("/api/import/apple-notes");
    cancelled->cancel();
    EXPECT_TRUE(test::waitUntil([&] { return cancelled->step() == Step::done; }));
    EXPECT_LE(requestCount("/api/import/apple-notes") - before, 1);
    EXPECT_FALSE(cancelled->isBusy());
}

// Every chosen or found note is accounted for: those the scan could not read are counted
// there, an empty note the service skips has its own count, and a chosen note whose body does
// not convert is counted, never sent as an empty note.
TEST_F(NotesImporterTest, EveryNoteIsAccountedFor)
{
    // Builds 100,000 short lines, 200,000 characters in all, which the "bomb" row puts into one
    // paragraph run with an indent of 1000. The stored body can be read, so the note passes the
    // scan and fails only when it is converted for sending.
    QString deepLines;
    for (int index = 0; index < 100000; ++index)
        deepLines += QStringLiteral("a\n");
    NoteRow empty = row(20, "empty");
    empty.data = storedBody(QStringLiteral("   "));
    NoteRow bomb = row(21, "bomb");
    bomb.data = storedBody(deepLines, {{.length = deepLines.size(), .style = 100, .indent = 1000}});
    NoteRow notGzip = row(22, "not-gzip");
    // Stores the note body without the wrapping that storedBody adds, so the scan cannot unpack
    // it.
    notGzip.data = noteBody(QStringLiteral("plain"));
    NoteRow noBody = row(23, "no-body");
    noBody.data.reset();
    noBody.nullData = true;
    writeNotes({row(10, "a"), row(11, "b"), empty, bomb, notGzip, noBody});
    auto importer = scanned();
    // Two of the six rows drop out at the scan, "not-gzip" and "no-body", each under its own
    // count. The other four, "a", "b", "empty" and "bomb", are offered and chosen.
    EXPECT_EQ(importer->skipped(), (Importer::Skipped{0, 1, 1}));
    ASSERT_EQ(importer->selected().size(), 4);
    importer->startImport();
    waitIdle(*importer);
    const Importer::Tally tally = importer->tally();
    // The counts add up to the four chosen notes: 2 created, 1 skipped as empty, 1 unreadable and
    // 0 failed. An unreadable body must not be counted as a failed one as well.
    EXPECT_EQ(tally.created, 2);
    EXPECT_EQ(tally.skippedEmpty, 1);
    EXPECT_EQ(tally.unreadable, 1);
    EXPECT_EQ(tally.failed, 0);
    for (const auto &request : service().requestLog().matching("POST", "/api/import/apple-notes")) {
        for (const auto &note : bodyOf(request).value("notes").toArray())
            EXPECT_NE(note.toObject().value("external_id").toString(), QStringLiteral("bomb"));
    }
}

// A request holds a few megabytes of notes at most, whatever their number: long notes go in
// requests of their own, and the short ones after them share one. A note larger than a request
// may be is not sent: it counts as failed, with its reason, and the others still go.
TEST_F(NotesImporterTest, RequestsAreCutBySizeAndANoteTooLargeIsRefused)
{
    QVector<NoteRow> rows;
    for (int index = 0; index < 3; ++index) {
        // Pks 20 to 22 make the long notes newer than "a" and "b", so they come first in sending
        // order and the short ones follow.
        NoteRow longNote = row(20 + index, QStringLiteral("long-%1").arg(index));
        longNote.data = storedBody(journalText(3000000));
        rows << longNote;
    }
    rows << row(10, "a") << row(11, "b");
    writeNotes(rows);
    auto importer = scanned();
    ASSERT_EQ(importer->selected().size(), 5);
    const qsizetype before = requestCount("/api/import/apple-notes");
    importer->startImport();
    waitIdle(*importer);
    EXPECT_EQ(importer->tally().created, 5);
    EXPECT_EQ(importer->progress(), (Importer::Progress{5, 5}));
    const auto requests = service().requestLog().matching("POST", "/api/import/apple-notes");
    // Each long note needs a request to itself, so there are at least three. No exact number is
    // fixed, because the short notes may travel separately from the last long one.
    EXPECT_GE(requests.size() - before, 3);
    for (qsizetype index = before; index < requests.size(); ++index) {
        const qsizetype notes = bodyOf(requests.at(index)).value("notes").toArray().size();
        // batchBytes limits how many notes are put together, not the size of a single note. A
        // request over it is allowed only when it holds exactly one.
        EXPECT_TRUE(notes == 1 || requests.at(index).body.size() <= Importer::RequestBounds{}.batchBytes)
            << notes << " notes in " << requests.at(index).body.size() << " bytes";
    }

    // Bounds of a few kilobytes: the long notes are each larger than a request may be.
    auto bounded = scanned();
    // The first limit decides when a batch is closed, the second when a note is refused outright.
    // 64 * 1024 bytes is the "64 KB" in the message below. The two short notes fit together well
    // within 16 KB.
    bounded->setRequestBounds({.batchBytes = 16 * 1024, .largestRequestBytes = 64 * 1024});
    // All five are in the library from the first run and so are not chosen in advance; they have
    // to be named here. That is also why the two that are sent count as unchanged and not as
    // created.
    bounded->setSelected({"long-0", "long-1", "long-2", "a", "b"});
    bounded->startImport();
    waitIdle(*bounded);
    EXPECT_EQ(bounded->tally().failed, 3);
    EXPECT_EQ(bounded->tally().unchanged, 2);
    // Notes refused for their size still count as dealt with, 3 refused and 2 sent, so the
    // progress reaches its total.
    EXPECT_EQ(bounded->progress(), (Importer::Progress{5, 5}));
    // The titles are listed in sending order, newest first: pk 22, then 21, then 20.
    const QString reason = QStringLiteral("3 notes are too large to import (over 64 KB), so they were left out: "
                                          "\u201CTitle long-2\u201D, \u201CTitle long-1\u201D, \u201CTitle long-0\u201D.");
    EXPECT_EQ(bounded->error(), reason);
}

// A failed batch says what happened in a sentence: the service's own when it sent one, never
// its bare code.
TEST_F(NotesImporterTest, AFailedBatchIsSaidInWords)
{
    writeNotes(manyRows(3));
    // A server error with only a code gets the general sentence plus advice to try again. The 400
    // gets the general sentence alone, as trying again would not help. A message from the service,
    // as in the 422, replaces the whole text.
    const struct {
        int status;
        QJsonObject body;
        QString text;
    } cases[] = {
        {503, QJsonObject{{"error", "maintenance"}},
         QStringLiteral("Some notes couldn't be imported. The service is unavailable right now; try again in a few minutes.")},
        {500, QJsonObject{{"error", "boom"}},
         QStringLiteral("Some notes couldn't be imported. The service is unavailable right now; try again in a few minutes.")},
        {400, QJsonObject{{"error", "bad_request"}}, QStringLiteral("Some notes couldn't be imported.")},
        {422, QJsonObject{{"error", "invalid"}, {"message", "A note is too long for the library."}},
         QStringLiteral("A note is too long for the library.")},
    };
    for (const auto &c : cases) {
        auto importer = scanned();
        // A single note makes a single batch, so the one queued failure covers the whole run and
        // exactly one note counts as failed.
        importer->setSelected({QStringLiteral("n000")});
        service().faults().failNext("POST", "/api/import/apple-notes", c.status, c.body);
        importer->startImport();
        waitIdle(*importer);
        EXPECT_EQ(importer->tally().failed, 1) << c.status;
        EXPECT_EQ(importer->error(), c.text) << c.status;
    }
}

// A scan stops when the sheet closes: the reading on its worker ends and its copy goes,
// though reading this database whole takes far longer.
TEST_F(NotesImporterTest, ClosingStopsTheReading)
{
    // Bodies without a stored title each inflate to 60 MB and are converted one at a time.
    NoteRow heavy = row(10, "heavy-0");
    // With no stored title the scan has to unpack and convert the body to find one, which makes
    // the reading itself slow.
    heavy.title.reset();
    heavy.data = storedBody(QString(60 * 1000 * 1000, QLatin1Char('a')));
    QVector<NoteRow> rows;
    // The body is built once and only the key and identifier change. Read to the end, 1000 bodies
    // of 60 MB come to about 60 GB, far more than the worker could get through before the waits
    // below run out.
    for (int index = 0; index < 1000; ++index) {
        heavy.pk = 10 + index;
        heavy.identifier = QStringLiteral("heavy-%1").arg(index);
        rows << heavy;
    }
    writeNotes(rows);
    auto importer = makeImporter();
    importer->chooseFile(databasePath());
    // The copy appearing in the scratch directory shows that the worker has started. Destroying
    // the importer any earlier might test only a scan that had not begun.
    ASSERT_TRUE(test::waitUntil([&] { return !QDir(scratch.path()).isEmpty(); }, 20000));
    importer.reset();
    // Destroying the importer does not have to wait for the worker, so the test does. The pool is
    // the global one, and it falls idle only once the reading has noticed the stop.
    EXPECT_TRUE(test::waitUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 20000));
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());
}

// The service keeps the whole imported note, and reads a note as changed when its own date
// is later than the one it had when it was imported, whenever the import happened.
TEST_F(NotesImporterTest, TheServiceKeepsTheWholeNoteAndComparesTheNotesOwnDate)
{
    NoteRow longNote = row(10, "long");
    const QString text = QStringLiteral("Long note ") + QString(3000, QLatin1Char('w'));
    longNote.data = storedBody(text);
    writeNotes({longNote, row(11, "kept")});
    auto importer = scanned();
    importer->startImport();
    waitIdle(*importer);
    ASSERT_EQ(importer->tally().created, 2);
    QString kept;
    // Looks into the service's stored documents and not at the request, so a cut made on the
    // service's side would show. The text is 3,010 characters before the final newline.
    for (const auto &document : service().state().endpoints.documents) {
        if (document.kind == QLatin1String("source") && document.markdown.startsWith(QLatin1String("Long note")))
            kept = document.markdown;
    }
    EXPECT_EQ(kept, text + QLatin1Char('\n'));

    // Edited on the Mac a minute after the imported version, long before the import itself.
    longNote.modifiedAt = *longNote.modifiedAt + 60;
    // "kept" is written again with the same date as before and must stay imported. "long" has
    // moved from 700000010 to 700000070, which is later than its imported date though earlier than
    // the time of the import, so comparing against the import time would miss the change.
    writeNotes({longNote, row(11, "kept")});
    auto again = scanned();
    QHash<QString, State> states;
    for (const auto &found : again->allRows())
        states.insert(found.note.externalId, found.state);
    EXPECT_EQ(states.value(QStringLiteral("long")), State::changed);
    EXPECT_EQ(states.value(QStringLiteral("kept")), State::imported);
}

// What the two options ask of the service is what the library then holds: the notes as notes,
// in folders named after their Apple Notes folders, dated as in Apple Notes.
TEST_F(NotesImporterTest, TheLibraryKeepsTheNotesFoldersAndDatesAsAsked)
{
    // The dates in the rows are seconds from this moment, not from 1970.
    const QDateTime appleEpoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const struct {
        const char *what;
        bool keepFolders;
        bool matchDates;
    } cases[] = {{"both kept", true, true}, {"neither", false, false}, {"folders only", true, false}};
    // Runs on across the cases, and the ids carry the case's tag. Each case's notes are therefore
    // new to the service, which keeps those of the cases before, and all three count as created.
    int next = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString tag = QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('-'));
        NoteRow work = row(next++, tag + QStringLiteral("-work"), 1);
        NoteRow recipe = row(next++, tag + QStringLiteral("-recipe"), 2);
        NoteRow loose = row(next++, tag + QStringLiteral("-loose"), std::nullopt);
        writeNotes({work, recipe, loose}, {{1, QStringLiteral("Work")}, {2, QStringLiteral("Recipes")}});
        auto importer = scanned();
        importer->setKeepFolders(c.keepFolders);
        importer->setMatchDates(c.matchDates);
        // Five seconds of slack, so a creation time that is rounded down or comes from a slightly
        // different clock still passes.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);
        importer->startImport();
        waitIdle(*importer);
        ASSERT_EQ(importer->tally().created, 3);

        const FoldersResponse folders = test::runTask(client().fetchFolders());
        QHash<QString, QString> folderNames;
        for (const Folder &folder : folders.folders)
            folderNames.insert(folder.id, folder.name);
        // Searching for the tagged title brings back this case's three notes and not those left by
        // earlier cases.
        const LibraryPage page = test::runTask(
            client().fetchLibraryPage(std::nullopt, QStringLiteral("Title ") + tag, std::nullopt, QStringLiteral("activity")));
        ASSERT_EQ(page.rows.size(), 3);
        for (const LibraryItem &item : page.rows) {
            // Binds to one of the three rows above without copying it. The folder check below
            // compares addresses, so a copy here would make every note look like the loose one.
            const NoteRow &note = item.title.endsWith(QStringLiteral("-work"))     ? work
                                  : item.title.endsWith(QStringLiteral("-recipe")) ? recipe
                                                                                   : loose;
            SCOPED_TRACE(item.title.toStdString());
            // A note, as one written in the app, marked as imported.
            EXPECT_TRUE(item.url.startsWith(QStringLiteral("urn:manual:apple_notes")));
            EXPECT_EQ(item.ingestSource, QStringLiteral("apple_notes_import"));
            EXPECT_EQ(kindLabel(item), QStringLiteral("Note"));

            QStringList holding;
            for (const QString &id : test::runTask(client().fetchItemFolders(item.userItemId)))
                holding << folderNames.value(id);
            const QString folder = &note == &work ? QStringLiteral("Work") : &note == &recipe ? QStringLiteral("Recipes") : QString();
            // The loose note is in no folder even when folders are kept. The "Notes" group it
            // appears under in the chooser is for display and must not become a folder in the
            // library.
            EXPECT_EQ(holding, c.keepFolders && !folder.isEmpty() ? QStringList{folder} : QStringList{});

            const QDateTime created = QDateTime::fromString(item.createdAt, Qt::ISODateWithMs);
            if (c.matchDates) {
                // The expected date drops any fraction of a second, and the creation date is
                // checked apart from the modified one: 690000000 against 700000000 plus the pk.
                EXPECT_EQ(created, appleEpoch.addSecs(qint64(*note.createdAt)));
                ASSERT_TRUE(item.activityAt.has_value());
                EXPECT_EQ(QDateTime::fromString(*item.activityAt, Qt::ISODateWithMs), appleEpoch.addSecs(qint64(*note.modifiedAt)));
            } else {
                // Without the option the item is dated by the import itself, so it cannot be older
                // than the moment noted before the run.
                EXPECT_GE(created, before);
            }
        }
    }
    // One folder of each name, however many runs filed notes in it.
    const FoldersResponse folders = test::runTask(client().fetchFolders());
    QStringList names;
    for (const Folder &folder : folders.folders)
        names << folder.name;
    // Two of the three cases keep folders and file notes under the same names, so the second of
    // them must find the existing folders and not create new ones.
    EXPECT_EQ(names.count(QStringLiteral("Work")), 1);
    EXPECT_EQ(names.count(QStringLiteral("Recipes")), 1);
}

} // namespace

namespace {

// Tests the importer in its sign-up form, where the chosen notes are saved to a stage on disk
// instead of being sent. An importer and a store opened later meet through the same account id,
// flow and root directory, so a test can read back what was really written.
class NotesImporterStagingTest : public NotesImporterTest {
protected:
    QTemporaryDir stageRoot;
    const QUuid flow = QUuid::createUuid();

    // The staging context passed as the third argument is what turns a run into a save. The size
    // limit is set on the store before it goes into the context; the default leaves ample room,
    // and a test lowers it to force a refusal.
    std::unique_ptr<Importer> stagingImporter(qint64 maximumBytes = 200000000)
    {
        SignupNotesStageStore store(QUuid::fromString(accountId()), flow, stageRoot.path());
        store.setMaximumBytes(maximumBytes);
        auto importer = std::make_unique<Importer>(&client(), &m_bus,
                                                   Importer::SignupStagingContext{QUuid::fromString(accountId()), flow, store});
        importer->setTemporaryRoot(scratch.path());
        return importer;
    }
};

TEST_F(NotesImporterStagingTest, StagesWithoutAskingTheService)
{
    writeNotes(manyRows(12));
    const qsizetype asked = requestCount("/api/import/apple-notes/status");
    auto importer = stagingImporter();
    importer->chooseFile(databasePath());
    waitIdle(*importer);
    // The service is not asked about the notes, so each one counts as new and all 12 are chosen.
    EXPECT_EQ(requestCount("/api/import/apple-notes/status"), asked);
    EXPECT_EQ(importer->selected().size(), 12);
    importer->setKeepFolders(false);
    m_posted.clear();
    importer->startImport();
    EXPECT_EQ(importer->step(), Step::importing);
    waitIdle(*importer);
    EXPECT_EQ(importer->step(), Step::done);
    EXPECT_EQ(importer->stagedCount(), 12);
    EXPECT_EQ(importer->progress(), (Importer::Progress{12, 12}));
    // Nothing has reached the library at this point, so it must not be told to reload.
    EXPECT_FALSE(m_posted.contains(QStringLiteral("quillary.mac.library.reload")));

    // A second store over the same directory reads what was saved to disk, independent of anything
    // the importer still holds in memory.
    SignupNotesStageStore store(QUuid::fromString(accountId()), flow, stageRoot.path());
    const auto stage = store.load(QUuid::fromString(accountId()), flow, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(stage);
    EXPECT_FALSE(stage->keepFolders);
    ASSERT_EQ(stage->notes.size(), 12);
    // The stage keeps the folder name although keepFolders is off. The option is saved beside the
    // notes and applied only at upload, where the requests below carry no "folder".
    EXPECT_EQ(stage->notes[0].folder, QStringLiteral("Work"));
    for (const auto &note : stage->notes)
        EXPECT_EQ(note.markdown, QStringLiteral("Body ") + note.externalID + QLatin1Char('\n'));

    // The delivery's upload: one request for the account, folders left out as the stage says.
    const auto results = test::runTask(Importer::uploadStagedNotes(&client(), stage->notes.mid(0, 3),
                                                                   QUuid::fromString(accountId()), stage->keepFolders, true));
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0].status, QStringLiteral("created"));
    const auto sent = lastRequest("POST", "/api/import/apple-notes");
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->header("x-quillary-account-id").has_value());
    for (const auto &note : bodyOf(*sent).value("notes").toArray()) {
        EXPECT_FALSE(note.toObject().contains("folder"));
        EXPECT_FALSE(note.toObject().contains("overwrite"));
    }
}

TEST_F(NotesImporterStagingTest, AStageTooLargeGoesBackToChoosing)
{
    writeNotes(manyRows(3));
    // A limit of 100 bytes cannot hold three notes with their titles and bodies, so the save is
    // refused as a whole. The user goes back to the choice, and stagedCount stays 0 because no
    // part of the stage is kept.
    auto importer = stagingImporter(100);
    importer->chooseFile(databasePath());
    waitIdle(*importer);
    importer->startImport();
    waitIdle(*importer);
    EXPECT_EQ(importer->step(), Step::choose);
    EXPECT_EQ(importer->error(), QStringLiteral("Please select a smaller group of notes to import."));
    EXPECT_EQ(importer->stagedCount(), 0);
}

} // namespace

namespace {

// A chosen note longer than a stage may keep is left out of it and named; the rest are
// saved. When it is the only one chosen, the choice comes back with the reason. The main
// window's import takes the same note.
TEST_F(NotesImporterStagingTest, ANoteTooLongForTheStageIsLeftOutAndNamed)
{
    NoteRow longNote = row(30, "long");
    longNote.title = QStringLiteral("Travel journal");
    // One character over the 500,000 that a stage accepts for a single note, so this also pins
    // down where the limit lies.
    longNote.data = storedBody(journalText(500001));
    writeNotes({row(10, "a"), longNote, row(11, "b")});
    const QString named = QStringLiteral("\u201CTravel journal\u201D is too long to save for later (over 500,000 "
                                         "characters), so it was left out. Import it from the File menu once your "
                                         "account is ready.");

    auto importer = stagingImporter();
    importer->chooseFile(databasePath());
    waitIdle(*importer);
    ASSERT_EQ(importer->selected().size(), 3);
    importer->startImport();
    waitIdle(*importer);
    // Leaving a note out does not make the run fail: it ends as done with 2 of 3 saved, and the
    // reason is kept in leftOut() and not as a refusal.
    EXPECT_EQ(importer->step(), Step::done);
    EXPECT_EQ(importer->stagedCount(), 2);
    EXPECT_EQ(importer->leftOut().tooLong, QStringList{QStringLiteral("Travel journal")});
    EXPECT_EQ(Importer::leftOutText(importer->leftOut()), named);
    SignupNotesStageStore store(QUuid::fromString(accountId()), flow, stageRoot.path());
    const auto stage = store.load(QUuid::fromString(accountId()), flow, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->notes.size(), 2);

    auto alone = stagingImporter();
    alone->chooseFile(databasePath());
    waitIdle(*alone);
    alone->setSelected({QStringLiteral("long")});
    alone->startImport();
    waitIdle(*alone);
    // With its only note left out there is nothing to save, so the run returns to the choice. The
    // same sentence that leftOutText() gave above now appears as the error.
    EXPECT_EQ(alone->step(), Step::choose);
    EXPECT_EQ(alone->error(), named);

    // scanned() builds an importer without a staging context, so the stage's length limit does not
    // apply and the same note is created in the library.
    auto mainWindow = scanned();
    mainWindow->setSelected({QStringLiteral("long")});
    mainWindow->startImport();
    waitIdle(*mainWindow);
    EXPECT_EQ(mainWindow->tally().created, 1);
}

} // namespace
