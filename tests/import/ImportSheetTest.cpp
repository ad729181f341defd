// The import sheet through its real widgets against the development service: each step as a
// user meets it (file choice, a file that does not read, reading, choosing, searching,
// importing, results), the close rules, the choose step's lines and controls, the results'
// texts, the staged results during sign-up, and the Mac's own path tried first. With
// QUILLARY_UI_SHOTS set, each step is saved as a PNG.

#include "app/ModelFixture.h"
#include "NotesFixture.h"
#include "support/EndWork.h"

#include "app/ui/UiShots.h"
#include "import/ImportChooseStep.h"
#include "import/ImportNoteList.h"
#include "import/ImportSheet.h"
#include "import/ImportSheetSteps.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QScopeGuard>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

namespace quillary::test {
namespace {

using Step = AppleNotesImporter::Step;
namespace fixture = quillary::test::notes;

// Runs the import sheet's real widgets in a signed-in model against the development service, and
// checks what they show and what the service was sent. A test writes a Notes database into a
// temporary folder, arms the service's next answers, then calls chosen(), which opens a sheet,
// picks the file in its dialog and waits for the list of notes. From there it clicks and types as
// a user would, and uses waitFor() to let the importer finish before it reads a step. The helpers
// all work on the one current sheet, so opening another destroys the former one and ends the life
// of references into it.
class ImportSheetTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        model = makeModel();
        runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
        // A fatal failure here keeps the test body from running, so the tests can take a signed-in
        // model for granted.
        ASSERT_EQ(model->session().phase(), AppModel::Phase::signedIn);
    }

    void TearDown() override
    {
        // The sheet holds a bare pointer to the model, so it goes first. Work still under way is
        // ended while the client and the store exist, then the model goes, and the base fixture is
        // taken down last.
        sheet.reset();
        endRequestsAndStoreWork(&client(), m_store.get());
        model.reset();
        ModelTest::TearDown();
    }

    QString databasePath() const { return files.filePath(QStringLiteral("NoteStore.sqlite")); }

    // Builds a plain, readable note whose body is its title and a second line naming its
    // identifier, so it is not skipped as empty. The folder is the key of one of the folders in
    // writeNotes(): 1 is Work, 2 is Recipes. Within a folder the list shows the latest modified
    // first, so 700000300 stands above 700000200.
    static fixture::NoteRow note(qint64 pk, const QString &id, const QString &title, std::optional<qint64> folder,
                                 double modified = 700000000.0)
    {
        fixture::NoteRow row;
        row.pk = pk;
        row.identifier = id;
        row.title = title;
        row.folderPk = folder;
        row.createdAt = 690000000.0;
        row.modifiedAt = modified;
        row.data = fixture::storedBody(title + QStringLiteral("\nBody of ") + id);
        return row;
    }

    // Writes the file at the same path on each call, so a test that loops over cases gives each
    // new sheet its own content. Both folders are written even when no note is in them; the
    // summary counts only folders with listed notes.
    void writeNotes(const QVector<fixture::NoteRow> &notes)
    {
        fixture::Database database;
        database.folders = {{1, QStringLiteral("Work")}, {2, QStringLiteral("Recipes")}};
        database.notes = notes;
        // writeDatabase() returns an error text; an empty string means that the file was written.
        ASSERT_EQ(fixture::writeDatabase(databasePath(), database), QString());
    }

    // The service's next status answer: these ids in these states, the rest unanswered (new).
    void answerStates(const QList<std::pair<QString, QString>> &states)
    {
        QJsonArray results;
        for (const auto &[id, status] : states)
            results.append(QJsonObject{{"external_id", id}, {"status", status}});
        // Holds for one request only, so it must be armed before the sheet reads the file, and
        // again for each further sheet. A sheet opened without it gets the service's own answer.
        service().faults().respondNext("POST", "/api/import/apple-notes/status",
                                       dev::HttpResponse::json(200, QJsonObject{{"results", results}}));
    }

    // Opens a fresh sheet and leaves it as it stands after showing, on the file choice unless a
    // database was found at the default path.
    ImportSheet &makeSheet(std::optional<AppleNotesImporter::SignupStagingContext> signup = {})
    {
        sheet.reset();
        // The close callback only counts. The sheet stays alive after it asks to be closed, so a
        // test can still look at it, and the count runs on over all sheets of one test.
        sheet = std::make_unique<ImportSheet>(model.get(), std::move(signup), [this] { ++closes; });
        sheet->importer()->setTemporaryRoot(scratch.path());
        sheet->resize(1000, 720);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return *sheet;
    }

    // Chooses the file through the sheet's own dialog, as the user does.
    void pick(const QString &path)
    {
        // Works only on the file choice step, where the button is; on another step the lookup
        // gives null and the helper ends with a failure.
        auto *access = sheet->stepAs<ImportAccessStep>();
        ASSERT_NE(access, nullptr);
        access->chooseButton()->click();
        QFileDialog *dialog = sheet->fileDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(path);
        // QFileDialog declares its accept() protected, while the one in QDialog is public. The
        // call through the base class is virtual and still runs the file dialog's own handling of
        // the chosen file.
        static_cast<QDialog *>(dialog)->accept();
    }

    // Waits for the step and for the importer to be idle. Some runs end on the step they set out
    // from, such as the file choice after an unreadable file, so the step alone does not tell that
    // the work is over.
    void waitFor(Step step)
    {
        ASSERT_TRUE(waitUntil([&] { return sheet->importer()->step() == step && !sheet->importer()->isBusy(); }, 20000))
            << int(sheet->importer()->step());
        // Delivers what is still queued after the importer's change, so that the caller looks up
        // widgets of the step now shown.
        QCoreApplication::processEvents();
    }

    // Opens the sheet on the test database and waits for the choose step.
    ImportChooseStep &chosen(std::optional<AppleNotesImporter::SignupStagingContext> signup = {})
    {
        makeSheet(std::move(signup));
        pick(databasePath());
        waitFor(Step::choose);
        // The reference returned belongs to the current sheet: it must not be used after the next
        // makeSheet() or chosen().
        ImportChooseStep *step = sheet->chooseStep();
        EXPECT_NE(step, nullptr);
        return *step;
    }

    // Takes in the whole sheet, card and surroundings, after pending events have been handled.
    QImage shot(const QString &name)
    {
        QCoreApplication::processEvents();
        const QImage image = sheet->grab().toImage();
        saveUiShot(image, name);
        return image;
    }

    // The list's lines as text: folder headers as "[name count]", notes as their titles.
    QStringList lines()
    {
        QStringList texts;
        ImportNoteListModel *list = sheet->chooseStep()->listModel();
        for (int row = 0; row < list->rowCount(); ++row) {
            const auto &line = list->line(row);
            const QString text = list->data(list->index(row), Qt::DisplayRole).toString();
            // A negative row marks a folder header. Its count is that of the notes that match the
            // search, whether the folder is open or closed: "[Recipes 3]" becomes "[Recipes 2]"
            // when only two of its three notes match.
            texts << (line.row < 0 ? QStringLiteral("[%1 %2]").arg(text).arg(line.visible) : text);
        }
        return texts;
    }

    // Clicks a line of the list: its checkbox, or (a header) its name.
    void clickLine(int row, bool checkbox)
    {
        QListView *view = sheet->chooseStep()->list();
        // Item views put off their layout after a change in the model. Doing it now makes
        // visualRect() give the line's present place, not that from before a folder was opened or
        // closed.
        view->doItemsLayout();
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        const bool header = sheet->chooseStep()->listModel()->line(row).row < 0;
        // The delegate's own geometry says where the checkbox is, which differs between headers
        // and notes. The other point lies 140 pixels in from the left edge, on the name, where a
        // click on a header opens or closes the folder.
        const QPoint at = checkbox ? ImportNoteDelegate::checkboxRect(rect, header).center().toPoint()
                                   : QPoint(rect.left() + 140, rect.center().y());
        // visualRect() is in the viewport's coordinates, so the click must go to the viewport and
        // not to the view around it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<AppModel> model;
    // Declared after the model it points to, so that it would also be destroyed before it.
    std::unique_ptr<ImportSheet> sheet;
    // Holds the database files the user picks. It is kept apart from the importer's temporary root
    // so that a test can check that root for leftovers.
    QTemporaryDir files;
    // The importer's temporary root, and the place of the staging store in the sign-up tests.
    QTemporaryDir scratch;
    int closes = 0;
};

// Walks through two sheets. The first run is stopped before any note is tallied, so the second
// one, which gets the service's own status answer, finds all six notes new.
TEST_F(ImportSheetTest, AUserWalksThroughEveryStep)
{
    ImportSheet &view = makeSheet();
    // No database at the Mac's path here: the file choice.
    ASSERT_EQ(view.importer()->step(), Step::access);
    auto *access = view.stepAs<ImportAccessStep>();
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(view.card()->size(), QSize(820, 620));
    EXPECT_EQ(view.card()->geometry().center(), view.rect().center());
    EXPECT_TRUE(view.closeButton()->isVisible());
    EXPECT_FALSE(access->errorLine()->isVisible());
    EXPECT_EQ(access->chooseButton()->text(), QStringLiteral("Choose file…"));
    shot(QStringLiteral("import-1-access.png"));

    // A file that is not a Notes database comes back here with the reader's text.
    QFile junk(files.filePath(QStringLiteral("junk.sqlite")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a database");
    junk.close();
    pick(junk.fileName());
    waitFor(Step::access);
    // The sheet has shown the reading step in between, so the file choice is looked up again and
    // the earlier pointer is no longer used.
    access = view.stepAs<ImportAccessStep>();
    ASSERT_NE(access, nullptr);
    EXPECT_TRUE(access->errorLine()->isVisible());
    // The fallback text makes the comparison fail when the importer has no error, where an empty
    // fallback would match an empty line.
    EXPECT_EQ(access->errorLine()->text(), view.importer()->error().value_or(QStringLiteral("(none)")));
    EXPECT_FALSE(access->errorLine()->text().isEmpty());
    shot(QStringLiteral("import-2-access-error.png"));

    writeNotes({note(10, "w1", "Quarterly plan", 1, 700000300), note(11, "w2", "Team notes", 1, 700000200),
                note(12, "w3", "Old agenda", 1, 700000100), note(13, "r1", "Best Recipes", 2, 700000050),
                note(14, "r2", "Soup recipe", 2, 700000040), note(15, "r3", "Shopping", 2, 700000030)});
    // Leaves w1 and r1 unanswered and therefore new. With r2 changed, that makes the three notes
    // chosen at the start. The edited w3 is counted in the summary but not chosen, while the
    // imported w2 and the deleted r3 appear in neither count.
    answerStates({{"w2", "imported"}, {"w3", "edited_here"}, {"r3", "deleted"}, {"r2", "changed"}});
    pick(databasePath());
    // Reading runs on a worker; the sheet shows it at once.
    EXPECT_EQ(view.importer()->step(), Step::scanning);
    EXPECT_NE(view.stepAs<ImportScanningStep>(), nullptr);
    shot(QStringLiteral("import-3-scanning.png"));

    waitFor(Step::choose);
    ImportChooseStep *choose = view.chooseStep();
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->summary()->text(), QStringLiteral("6 notes in 2 folders · 2 new · 1 changed · 1 edited here"));
    EXPECT_EQ(choose->importButton()->text(), QStringLiteral("Import 3"));
    EXPECT_TRUE(choose->importButton()->isEnabled());
    EXPECT_FALSE(choose->errorLine()->isVisible());
    // Folders start closed, sorted by name.
    EXPECT_EQ(lines(), QStringList({"[Recipes 3]", "[Work 3]"}));
    shot(QStringLiteral("import-4-choose-closed.png"));
    clickLine(0, false);
    // The indexes are those of the lines now shown: opening Recipes put its three notes at 1 to 3
    // and moved the Work header from 1 to 4.
    clickLine(4, false);
    EXPECT_EQ(lines(), QStringList({"[Recipes 3]", "Best Recipes", "Soup recipe", "Shopping", "[Work 3]",
                                    "Quarterly plan", "Team notes", "Old agenda"}));
    shot(QStringLiteral("import-5-choose-list.png"));

    // Searching opens every folder with a match and counts only the matches.
    clickLine(0, false); // Recipes closed again: the search opens it all the same
    QTest::keyClicks(choose->searchField(), QStringLiteral("recipe"));
    EXPECT_EQ(view.importer()->query(), QStringLiteral("recipe"));
    EXPECT_EQ(lines(), QStringList({"[Recipes 2]", "Best Recipes", "Soup recipe"}));
    // The summary describes the whole database and does not follow the search, unlike the counts
    // in the headers.
    EXPECT_EQ(choose->summary()->text(), QStringLiteral("6 notes in 2 folders · 2 new · 1 changed · 1 edited here"));
    shot(QStringLiteral("import-6-filtering.png"));
    choose->searchField()->clear();
    // QLineEdit's clear() does not emit textEdited, which typing does. A space typed and taken
    // back leaves the field empty by way of real keystrokes too.
    QTest::keyClick(choose->searchField(), Qt::Key_Space);
    QTest::keyClick(choose->searchField(), Qt::Key_Backspace);
    // The search opened folders for its own time only: Recipes is closed again as it was before,
    // and Work is still open.
    EXPECT_EQ(lines(), QStringList({"[Recipes 3]", "[Work 3]", "Quarterly plan", "Team notes", "Old agenda"}));

    // Importing: the first batch is held; nothing closes the sheet meanwhile.
    service().faults().hangNext("POST", "/api/import/apple-notes");
    choose->importButton()->click();
    ASSERT_EQ(view.importer()->step(), Step::importing);
    QCoreApplication::processEvents();
    auto *progress = view.stepAs<ImportProgressStep>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->heading()->text(), QStringLiteral("Importing 0 of 3"));
    EXPECT_FALSE(view.closeButton()->isVisible());
    QTest::keyClick(&view, Qt::Key_Escape);
    // The card of 820 by 620 sits in the middle of a sheet of 1000 by 720, which leaves 90 pixels
    // at the sides and 50 above and below. The point (5, 5) is therefore beside the card.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(closes, 0);
    shot(QStringLiteral("import-7-importing.png"));

    // Stop ends the run with what was tallied: nothing yet. Stopped only once the held batch has
    // reached the service, or the armed hold would catch the next run's first batch instead.
    ASSERT_TRUE(waitUntil([&] { return !service().requestLog().matching("POST", "/api/import/apple-notes").isEmpty(); }, 20000));
    // Noted before Stop, so that the test can ask the server afterwards about this very
    // connection.
    const quint64 heldConnection = service().requestLog().matching("POST", "/api/import/apple-notes").last().connectionId;
    progress->stopButton()->click();
    waitFor(Step::done);
    // The stopped request gives its connection back (six busy ones would stop every request).
    EXPECT_TRUE(waitUntil([&] { return !service().httpServer().hasConnection(heldConnection); }))
        << "Stop left the held request's connection open";
    auto *results = view.stepAs<ImportResultsStep>();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->heading()->text(), QStringLiteral("Nothing new to import."));
    EXPECT_TRUE(view.closeButton()->isVisible());
    results->doneButton()->click();
    EXPECT_EQ(closes, 1);

    // A second showing imports for real and leads to the library.
    ImportChooseStep &again = chosen();
    // This destroyed the first sheet, so view and the pointers taken from it are dead; the lines
    // below go through sheet.
    EXPECT_EQ(again.importButton()->text(), QStringLiteral("Import 6"));
    again.importButton()->click();
    waitFor(Step::done);
    results = sheet->stepAs<ImportResultsStep>();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->heading()->text(), QStringLiteral("Imported 6 notes."));
    EXPECT_EQ(results->lines(), QStringList({"6 new"}));
    ASSERT_NE(results->openInLibraryButton(), nullptr);
    shot(QStringLiteral("import-8-done.png"));
    const QString first = sheet->importer()->firstItemId().value_or(QString());
    results->openInLibraryButton()->click();
    EXPECT_EQ(closes, 2);
    // The library selects the item some time after the click, so this waits for the selection
    // instead of reading it at once.
    ASSERT_TRUE(waitUntil([&] { return model->library().selectedId() == first; }, 10000));
    EXPECT_EQ(model->navigation().destination(), Navigation::Destination::library);
}

// The choose step's lines for what the reader and the service report.
TEST_F(ImportSheetTest, ChooseStepLines)
{
    // Each case gives the notes in the file, the service's states for some of them and the texts
    // expected. An empty skipped text means the line is hidden, and "Import" without a number
    // means the button is disabled. In the third case a is unanswered and b changed, which gives
    // "1 new · 1 changed" and "Import 2"; the three imported notes count only among the five.
    const struct {
        const char *what;
        QVector<fixture::NoteRow> notes;
        QList<std::pair<QString, QString>> states;
        bool statusFails;
        QString summary;
        QString skipped;
        QString import;
        bool errorShown;
    } cases[] = {
        {"nothing listed", {}, {}, false, "0 notes in 0 folders", {}, "Import", false},
        {"one new note", {note(10, "a", "Alpha", 1)}, {}, false, "1 note in 1 folder · 1 new", {}, "Import 1", false},
        {"new, changed and imported",
         {note(10, "a", "A", 1), note(11, "b", "B", 1), note(12, "c", "C", 2), note(13, "d", "D", 2), note(14, "e", "E", 2)},
         {{"b", "changed"}, {"c", "imported"}, {"d", "imported"}, {"e", "imported"}},
         false,
         "5 notes in 2 folders · 1 new · 1 changed",
         {},
         "Import 2",
         false},
        {"locked and empty skipped",
         [] {
             // The rows are changed after note() has built them, since it has no parameter for a
             // lock or a missing body. Of these four only the first is listed; the others turn up
             // in the skipped line.
             QVector<fixture::NoteRow> rows{note(10, "a", "A", 1), note(11, "l1", "L1", 1), note(12, "l2", "L2", 1),
                                            note(13, "z", "Z", 1)};
             rows[1].locked = 1;
             rows[2].locked = 1;
             rows[3].nullData = true; // a body row without data
             return rows;
         }(),
         {},
         false,
         "1 note in 1 folder · 1 new",
         "2 locked, 1 empty skipped",
         "Import 1",
         false},
        {"unreadable bodies counted",
         [] {
             QVector<fixture::NoteRow> rows{note(10, "a", "A", 1), note(11, "x", "X", 1), note(12, "l", "L", 1)};
             // A body that cannot be unpacked costs only its own note: the file still opens, and
             // the note is counted as unreadable.
             rows[1].data = fixture::noteBody(QStringLiteral("not a gzip member"));
             rows[2].locked = 1;
             return rows;
         }(),
         {},
         false,
         "1 note in 1 folder · 1 new",
         "1 locked, 1 unreadable skipped",
         "Import 1",
         false},
        {"the status request fails", {note(10, "a", "A", 1)}, {}, true, "0 notes in 0 folders", {}, "Import", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeNotes(c.notes);
        // An answer armed for the empty database would not be used up and would meet the request
        // of a later case.
        if (c.statusFails)
            service().faults().failNext("POST", "/api/import/apple-notes/status", 500, QJsonObject{{"error", "boom"}});
        else if (!c.notes.isEmpty()) // without notes the service is not asked
            answerStates(c.states);
        ImportChooseStep &step = chosen();
        EXPECT_EQ(step.summary()->text(), c.summary);
        EXPECT_EQ(step.skippedLine()->isVisible(), !c.skipped.isEmpty());
        EXPECT_EQ(step.skippedLine()->text(), c.skipped);
        EXPECT_EQ(step.importButton()->text(), c.import);
        EXPECT_EQ(step.importButton()->isEnabled(), c.import != QStringLiteral("Import"));
        EXPECT_EQ(step.errorLine()->isVisible(), c.errorShown);
        // When the states cannot be fetched, the sheet still reaches the choose step but lists
        // nothing: the readable note in the file is not offered without a known state.
        if (c.errorShown) {
            EXPECT_FALSE(step.errorLine()->text().isEmpty());
            EXPECT_TRUE(lines().isEmpty());
            shot(QStringLiteral("import-choose-error.png"));
        }
    }
}

TEST_F(ImportSheetTest, ChoosingWithTheControls)
{
    writeNotes({note(10, "a", "Alpha", 1, 700000300), note(11, "b", "Beta", 1, 700000200), note(12, "c", "Gamma", 1, 700000100),
                note(13, "d", "Gone", 2), note(14, "e", "Busy", 2)});
    // Gives one note of each kind: a is new, b imported, c edited here, d deleted and e in
    // progress. Only the new one is chosen at the start.
    answerStates({{"b", "imported"}, {"c", "edited_here"}, {"d", "deleted"}, {"e", "in_progress"}});
    ImportChooseStep &step = chosen();
    AppleNotesImporter &importer = *sheet->importer();
    EXPECT_EQ(importer.selected(), QSet<QString>({"a"}));
    clickLine(0, false);
    // Opening Recipes added two lines, so the Work header is now at 3. The steps below rely on the
    // lines as they stand after this: 1 and 2 in Recipes, 4 to 6 in Work.
    clickLine(3, false);
    ASSERT_EQ(lines(), QStringList({"[Recipes 2]", "Gone", "Busy", "[Work 3]", "Alpha", "Beta", "Gamma"}));

    // The order matters, as each step starts from the selection the one before it left. With only
    // b chosen, Work is mixed, and a click on its checkbox takes a, b and c, the edited note
    // included; the next click drops all three.
    const struct {
        const char *what;
        std::function<void()> act;
        QSet<QString> selected;
        QString import;
    } steps[] = {
        {"select none", [&] { step.selectNoneButton()->click(); }, {}, "Import"},
        {"a row's checkbox", [&] { clickLine(5, true); }, {"b"}, "Import 1"},
        {"the mixed folder becomes full", [&] { clickLine(3, true); }, {"a", "b", "c"}, "Import 3"},
        {"the full folder becomes empty", [&] { clickLine(3, true); }, {}, "Import"},
        {"a folder of deleted and busy notes changes nothing", [&] { clickLine(0, true); }, {}, "Import"},
        {"a deleted note's checkbox changes nothing", [&] { clickLine(1, true); }, {}, "Import"},
        {"an edited note", [&] { clickLine(6, true); }, {"c"}, "Import 1"},
        {"new and changed drops the others", [&] { step.selectNewAndChangedButton()->click(); }, {"a"}, "Import 1"},
    };
    for (const auto &s : steps) {
        s.act();
        EXPECT_EQ(importer.selected(), s.selected) << s.what;
        EXPECT_EQ(step.importButton()->text(), s.import) << s.what;
        EXPECT_EQ(step.importButton()->isEnabled(), !s.selected.isEmpty()) << s.what;
    }
    const auto tip = [&](int row) { return step.listModel()->data(step.listModel()->index(row), Qt::ToolTipRole).toString(); };
    EXPECT_EQ(tip(6), QStringLiteral("Edited in Quillary since the last import. Selecting it replaces your edits with the Apple version."));
    EXPECT_EQ(tip(5), QString());
    EXPECT_EQ(step.matchDatesBox()->toolTip(),
              QStringLiteral("Imported notes keep their Apple creation and edit dates, so a note from May sits in May."));

    // Options write into the importer; a search that matches nothing leaves an empty list.
    step.keepFoldersBox()->click();
    EXPECT_FALSE(importer.keepFolders());
    QTest::keyClicks(step.searchField(), QStringLiteral("zzz"));
    EXPECT_TRUE(lines().isEmpty());
    // The chosen note stays chosen while the search hides it, so the button still counts it.
    EXPECT_EQ(step.importButton()->text(), QStringLiteral("Import 1"));
}

// The results for what the service answered, and the way to the library.
TEST_F(ImportSheetTest, ResultsTexts)
{
    // Gives every result an item id, counted from "item-1", whatever its status. The library
    // button expected below thus depends on the status: two "already_imported" notes have ids and
    // still offer no button.
    const auto answer = [](QList<std::pair<const char *, const char *>> results) {
        QJsonArray array;
        int item = 0;
        for (const auto &[id, status] : results)
            array.append(QJsonObject{{"external_id", id}, {"status", status}, {"user_item_id", QStringLiteral("item-%1").arg(++item)}});
        return dev::HttpResponse::json(200, QJsonObject{{"results", array}});
    };
    // An unknown status such as "odd" counts as a failed note without an error line, as the
    // request itself went through. A 500 fails both notes and shows the error. A 402 for the quota
    // counts none as failed, so it brings neither the error line nor another try.
    const struct {
        const char *what;
        dev::HttpResponse response;
        QString heading;
        QStringList lines;
        bool open;
        bool error;
    } cases[] = {
        {"one created, one empty", answer({{"a", "created"}, {"b", "skipped_empty"}}), "Imported 1 note.",
         {"1 new", "1 empty, left out"}, true, false},
        {"all up to date", answer({{"a", "already_imported"}, {"b", "already_imported"}}), "Nothing new to import.",
         {"2 already up to date"}, false, false},
        {"only updated", answer({{"a", "updated"}, {"b", "skipped_edited_here"}}), "Imported 1 note.",
         {"1 updated from Apple", "1 left as edited here"}, true, false},
        {"deleted and failed", answer({{"a", "skipped_deleted"}, {"b", "odd"}}), "Couldn't import 1 note.",
         {"1 stay deleted", "1 failed"}, false, false},
        {"halted at the limit",
         dev::HttpResponse::json(402, QJsonObject{{"error", "quota_exceeded"}, {"resource", "items"}, {"cap", 20}}),
         "Imported 0 notes.", {"Stopped at your plan's limit; the rest are still selected for next time."}, false, false},
        {"the batch failed", dev::HttpResponse::json(500, QJsonObject{{"error", "boom"}}), "Couldn't import 2 notes.",
         {"2 failed"}, false, true},
    };
    writeNotes({note(10, "a", "A", 1), note(11, "b", "B", 1)});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both notes are left unanswered and so are new and chosen in each case, whatever was
        // answered to the case before.
        answerStates({});
        ImportChooseStep &step = chosen();
        service().faults().respondNext("POST", "/api/import/apple-notes", c.response);
        step.importButton()->click();
        waitFor(Step::done);
        auto *results = sheet->stepAs<ImportResultsStep>();
        ASSERT_NE(results, nullptr);
        EXPECT_EQ(results->heading()->text(), c.heading);
        EXPECT_EQ(results->lines(), c.lines);
        EXPECT_EQ(results->openInLibraryButton() != nullptr, c.open);
        EXPECT_EQ(results->errorLine() != nullptr, c.error);
        // Only a run with failed notes offers to try again.
        EXPECT_EQ(results->tryAgainButton() != nullptr, c.lines.join(' ').contains(QStringLiteral(" failed")));
    }
}

// A run whose every batch the service refuses says that it failed and offers to try again,
// without choosing the file anew; the second try brings the notes over.
TEST_F(ImportSheetTest, AFailedImportCanBeTriedAgain)
{
    QVector<fixture::NoteRow> notes;
    for (int n = 0; n < 25; ++n)
        notes.append(note(100 + n, QStringLiteral("n%1").arg(n), QStringLiteral("Note %1").arg(n), 1, 700000000 + n));
    writeNotes(notes);
    answerStates({});
    ImportChooseStep &step = chosen();
    // The 25 notes go out in two batches, so two refusals cover the whole run and none is left
    // over for the second try. The first refusal does not end the run: the second batch is sent
    // all the same.
    service().faults().failNext("POST", "/api/import/apple-notes", 503, QJsonObject{{"error", "unavailable"}}, 2);
    step.importButton()->click();
    waitFor(Step::done);
    auto *results = sheet->stepAs<ImportResultsStep>();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->heading()->text(), QStringLiteral("Couldn't import 25 notes."));
    EXPECT_EQ(results->lines(), QStringList({"25 failed"}));
    ASSERT_NE(results->errorLine(), nullptr);
    EXPECT_EQ(results->openInLibraryButton(), nullptr);
    ASSERT_NE(results->tryAgainButton(), nullptr);
    EXPECT_TRUE(results->tryAgainButton()->isVisible());
    shot(QStringLiteral("import-failed.png"));

    // Counted after the failed run, so the difference below is the two batches of the second try
    // alone.
    const qsizetype sent = service().requestLog().matching("POST", "/api/import/apple-notes").size();
    results->tryAgainButton()->click();
    waitFor(Step::done);
    EXPECT_EQ(service().requestLog().matching("POST", "/api/import/apple-notes").size(), sent + 2);
    results = sheet->stepAs<ImportResultsStep>();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->heading()->text(), QStringLiteral("Imported 25 notes."));
    EXPECT_EQ(results->lines(), QStringList({"25 new"}));
    EXPECT_EQ(results->tryAgainButton(), nullptr);
    EXPECT_NE(results->openInLibraryButton(), nullptr);
    EXPECT_EQ(closes, 0);
}

// The model is signed in here as in the other tests, so it is the staging context passed to the
// sheet that keeps the status request from being sent.
TEST_F(ImportSheetTest, DuringSignUpTheNotesAreStaged)
{
    writeNotes({note(10, "a", "A", 1), note(11, "b", "B", 1), note(12, "c", "C", 2)});
    const qsizetype statusBefore = service().requestLog().matching("POST", "/api/import/apple-notes/status").size();
    const QUuid account = QUuid::createUuid();
    const QUuid flow = QUuid::createUuid();
    SignupNotesStageStore store(account, flow, scratch.path());
    ImportChooseStep &step = chosen(AppleNotesImporter::SignupStagingContext{account, flow, store});
    // Nobody to ask about the notes yet: all new, all chosen.
    EXPECT_EQ(service().requestLog().matching("POST", "/api/import/apple-notes/status").size(), statusBefore);
    EXPECT_EQ(step.importButton()->text(), QStringLiteral("Import 3"));
    step.importButton()->click();
    waitFor(Step::done);
    auto *staged = sheet->stepAs<ImportStagedStep>();
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(staged->heading()->text(), QStringLiteral("Your notes are ready to import."));
    EXPECT_TRUE(staged->body()->text().startsWith(QStringLiteral("3 notes are ")));
    // Reads the notes back by the same account and flow, which shows that they were stored and not
    // only announced by the sheet.
    EXPECT_EQ(store.load(account, flow, QDateTime::currentDateTimeUtc())->notes.size(), 3);
    shot(QStringLiteral("import-9-staged.png"));
}

// During sign-up the sheet covers the sign-up page's window: on each step, up to the staged
// result, Tab and Shift+Tab go round the sheet's own controls and never on to the page's
// controls behind it, and Escape still closes it.
TEST_F(ImportSheetTest, DuringSignUpTabStaysInTheSheet)
{
    writeNotes({note(10, "a", "A", 1), note(11, "b", "B", 1)});
    const QUuid account = QUuid::createUuid();
    const QUuid flow = QUuid::createUuid();
    SignupNotesStageStore store(account, flow, scratch.path());
    QWidget page;
    page.resize(1000, 720);
    auto *row = new QHBoxLayout(&page);
    row->addWidget(new QPushButton(QStringLiteral("Account \u2304"), &page));
    row->addWidget(new QPushButton(QStringLiteral("Import now"), &page));
    page.show();
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // Built here because makeSheet() gives the sheet no parent. As a child of the page it would be
    // deleted by the page and by the unique_ptr, so the guard below, which runs before the page is
    // destroyed, lets the pointer go first.
    sheet = std::make_unique<ImportSheet>(model.get(), AppleNotesImporter::SignupStagingContext{account, flow, store},
                                          [this] { ++closes; }, &page);
    // The sheet goes before the page that holds it.
    const auto dropSheet = qScopeGuard([this] { sheet.reset(); });
    sheet->importer()->setTemporaryRoot(scratch.path());
    // The sheet is not in the page's layout, so it is laid over the whole page by hand.
    sheet->setGeometry(page.rect());
    sheet->show();
    const auto tabRound = [&](const char *step) {
        SCOPED_TRACE(step);
        // The file dialog may have taken the activation since the last round, and Tab moves the
        // focus in the active window.
        QApplication::setActiveWindow(&page);
        for (const bool forward : {true, false}) {
            for (int press = 1; press <= 12; ++press) {
                QTest::keyClick(page.windowHandle(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
                QWidget *focus = page.focusWidget();
                // isAncestorOf() is false for the widget itself, so focus on the sheet is allowed
                // separately.
                ASSERT_TRUE(focus && (focus == sheet.get() || sheet->isAncestorOf(focus)))
                    << (forward ? "Tab " : "Shift+Tab ") << press << " reached "
                    << (focus ? focus->metaObject()->className() : "nothing") << " "
                    << (focus ? focus->objectName().toStdString() : std::string());
            }
        }
    };
    tabRound("access");
    pick(databasePath());
    waitFor(Step::choose);
    tabRound("choose");
    sheet->chooseStep()->importButton()->click();
    waitFor(Step::done);
    ASSERT_NE(sheet->stepAs<ImportStagedStep>(), nullptr);
    tabRound("staged");
    QTest::keyClick(page.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
}

// A note too long to keep for later is named: beside the notes that were staged, or over the
// list when it was the only one chosen.
TEST_F(ImportSheetTest, ANoteTooLongToStageIsNamed)
{
    fixture::NoteRow longNote = note(12, "long", "Travel journal", 2);
    // Only the body is replaced; the title in the row remains, and it is the one the message must
    // name.
    longNote.data = fixture::storedBody(fixture::journalText(500001));
    writeNotes({note(10, "a", "A", 1), longNote});
    const QUuid account = QUuid::createUuid();
    const QUuid flow = QUuid::createUuid();
    SignupNotesStageStore store(account, flow, scratch.path());
    ImportChooseStep &step = chosen(AppleNotesImporter::SignupStagingContext{account, flow, store});
    step.importButton()->click();
    waitFor(Step::done);
    auto *staged = sheet->stepAs<ImportStagedStep>();
    ASSERT_NE(staged, nullptr);
    // Both notes were chosen: the short one is staged and counted here, and the long one is named
    // in the line below.
    EXPECT_TRUE(staged->body()->text().startsWith(QStringLiteral("1 note is ")));
    ASSERT_NE(staged->leftOut(), nullptr);
    EXPECT_TRUE(staged->leftOut()->text().startsWith(QStringLiteral("\u201CTravel journal\u201D is too long")));
    shot(QStringLiteral("import-staged-left-out.png"));

    ImportChooseStep &again = chosen(AppleNotesImporter::SignupStagingContext{account, flow, store});
    // Replaces the starting selection, so that nothing is left that can be staged. The run then
    // ends on the choose step instead of the staged result.
    sheet->importer()->setSelected({QStringLiteral("long")});
    again.importButton()->click();
    waitFor(Step::choose);
    auto *back = sheet->stepAs<ImportChooseStep>();
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->errorLine()->isVisible());
    EXPECT_TRUE(back->errorLine()->text().startsWith(QStringLiteral("\u201CTravel journal\u201D is too long")));
    // The list is still there under the error, unlike after a failed status request, so the user
    // can choose other notes.
    EXPECT_FALSE(lines().isEmpty());
    shot(QStringLiteral("import-choose-left-out.png"));
}

TEST_F(ImportSheetTest, TheMacsPathIsReadFirst)
{
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir fakeHome;
    qputenv("HOME", fakeHome.path().toUtf8());
    // Asked for only after HOME points to the temporary folder, as the default path is to lie
    // inside it.
    const QString macPath = AppleNotesImporter::defaultDatabasePath();
    QDir().mkpath(QFileInfo(macPath).absolutePath());
    fixture::Database database;
    database.folders = {{1, QStringLiteral("Work")}};
    database.notes = {note(10, "a", "A", 1)};
    const QString written = fixture::writeDatabase(macPath, database);
    makeSheet();
    // Put back before the first assertion, as a fatal one leaves the test at once and later tests
    // would run with the false home. The write's result is kept in a variable until then for the
    // same reason.
    qputenv("HOME", home);
    ASSERT_EQ(written, QString());
    // Nothing was picked: the sheet went straight to reading because a database was at the default
    // path.
    EXPECT_EQ(sheet->importer()->step(), Step::scanning);
    waitFor(Step::choose);
    EXPECT_EQ(sheet->chooseStep()->summary()->text(), QStringLiteral("1 note in 1 folder · 1 new"));
}

} // namespace
} // namespace quillary::test

namespace quillary::test {
namespace {

// The sheet goes while the notes are still being read: nothing is left behind and nothing
// resumes into the gone sheet.
TEST_F(ImportSheetTest, ASheetClosedWhileReadingLeavesNothing)
{
    fixture::Database database = fixture::demoDatabase(300, 2000, 8000, 5);
    ASSERT_EQ(fixture::writeDatabase(databasePath(), database), QString());
    makeSheet();
    pick(databasePath());
    ASSERT_EQ(sheet->importer()->step(), Step::scanning);
    // A QPointer turns null when its object is destroyed, which shows that the importer goes with
    // its sheet even in the middle of reading.
    QPointer<AppleNotesImporter> importer = sheet->importer();
    sheet.reset();
    EXPECT_TRUE(importer.isNull());
    // The worker may outlive the sheet. The folder is looked at only after the pool has finished
    // and the events it posted were delivered, since files could still come or go before that.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());
}

} // namespace
} // namespace quillary::test
