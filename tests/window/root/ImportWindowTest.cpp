// Importing Apple notes as a user does it in the signed-in window against the development
// service: the menu opens the sheet, the user picks a generated NoteStore.sqlite, searches,
// chooses a folder, imports and opens the first note in the library; a second import of the
// same database, after one note changed on the Mac, shows what changed and what is already in.

#include "app/ModelFixture.h"
#include "NotesFixture.h"
#include "app/ui/UiShots.h"
#include "import/ImportChooseStep.h"
#include "import/ImportNoteList.h"
#include "import/ImportSheet.h"
#include "import/ImportSheetSteps.h"
#include "store/LocalDataOwner.h"
#include "window/AppMenus.h"
#include "window/MainWindow.h"
#include "window/RootView.h"
#include "window/Shell.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace quillary::test {
namespace {

using Step = AppleNotesImporter::Step;
namespace fixture = quillary::test::notes;

// The helpers follow the sheet's steps in order: open it, pick and read a database, import. Each
// leaves the sheet at the step the next one expects, so the test can run the whole round twice.
class ImportWindowTest : public ModelTest {
protected:
    ImportSheet *openFromTheMenu(MainWindow &window)
    {
        QAction *item = window.menus()->action(QStringLiteral("Import from Apple Notes…"));
        EXPECT_NE(item, nullptr);
        item->trigger();
        auto *shell = window.findChild<Shell *>();
        EXPECT_NE(shell, nullptr);
        ImportSheet *sheet = shell ? shell->importPanel() : nullptr;
        EXPECT_NE(sheet, nullptr);
        if (sheet)
            sheet->importer()->setTemporaryRoot(scratch.path());
        // The null check inside the wait lets a missing sheet end as a reported failure.
        EXPECT_TRUE(waitUntil([&] { return sheet && sheet->isVisible(); }));
        return sheet;
    }

    // Takes the sheet from its access step to its choose step. It returns nothing because gtest's
    // ASSERT macros need a void function.
    void pickAndRead(ImportSheet *sheet)
    {
        ASSERT_EQ(sheet->importer()->step(), Step::access);
        sheet->stepAs<ImportAccessStep>()->chooseButton()->click();
        ASSERT_NE(sheet->fileDialog(), nullptr);
        sheet->fileDialog()->selectFile(databasePath());
        // QFileDialog makes accept() protected while QDialog has it public, hence the cast. The
        // call is virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(sheet->fileDialog())->accept();
        ASSERT_TRUE(waitUntil([&] { return sheet->importer()->step() == Step::choose; }, 20000));
        // Lets events already queued run before the caller uses the widgets of the new step.
        QCoreApplication::processEvents();
    }

    // Imports whatever is selected at the time of the call, so the selection must be settled
    // first.
    void importAndWait(ImportSheet *sheet)
    {
        sheet->chooseStep()->importButton()->click();
        ASSERT_TRUE(waitUntil([&] { return sheet->importer()->step() == Step::done; }, 20000));
        QCoreApplication::processEvents();
    }

    // One path for both writing and picking, so that writing again gives the second import a
    // changed database in the same place.
    QString databasePath() const { return files.filePath(QStringLiteral("NoteStore.sqlite")); }

    // The database and the importer's temporary files are kept in separate directories, both
    // removed with the fixture.
    QTemporaryDir files;
    QTemporaryDir scratch;
};

TEST_F(ImportWindowTest, NotesFromAPickedDatabaseLandInTheLibrary)
{
    fixture::Database database = fixture::demoDatabase(40, 200, 2000, 3);
    ASSERT_EQ(fixture::writeDatabase(databasePath(), database), QString());

    signInDemo();
    m_defaults->setValue(QString::fromLatin1(LocalDataOwner::kOwnerEmailKey), service().options().demoEmail);
    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    window.resize(1280, 800);
    // Listening starts before the window is shown, so the first paint cannot be missed.
    QSignalSpy painted(window.root(), &RootView::screenPainted);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !painted.isEmpty(); }, 8000));
    ASSERT_EQ(window.root()->screen(), RootView::Screen::shell);

    // The backdrop dims the window under the card: the rail's glyphs lose most of their light.
    const auto lightestOfTheRail = [&] {
        const QImage image = window.grab().toImage();
        // The shell does not have to start at the window's corner, so its origin is mapped into
        // the grabbed image's coordinates.
        const QPoint rail = window.findChild<Shell *>()->mapTo(&window, QPoint(0, 0));
        int lightest = 0;
        // Looks at no more than 600 rows, and stops at the image's lower edge so that no pixel
        // outside it is read.
        for (int y = rail.y(); y < std::min(image.height(), rail.y() + 600); ++y)
            for (int x = rail.x(); x < rail.x() + Shell::kRailWidth; ++x)
                lightest = std::max(lightest, image.pixelColor(x, y).lightness());
        return lightest;
    };
    // Measured before the sheet opens, as the value to compare with.
    const int undimmed = lightestOfTheRail();
    ImportSheet *sheet = openFromTheMenu(window);
    ASSERT_NE(sheet, nullptr);
    // The lightest pixel must fall below 60 percent: from 200 it has to drop under 120.
    // Multiplying before dividing matters, as 6 / 10 alone is 0 in whole numbers.
    EXPECT_LT(lightestOfTheRail(), undimmed * 6 / 10);
    pickAndRead(sheet);
    ImportChooseStep *choose = sheet->chooseStep();
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->summary()->text(), QStringLiteral("40 notes in 4 folders · 40 new"));
    EXPECT_EQ(choose->importButton()->text(), QStringLiteral("Import 40"));

    // A word of one title finds that note (and any other with it) in an opened folder.
    const QString word = database.notes.first().title->section(QLatin1Char(' '), 0, 0);
    QTest::keyClicks(choose->searchField(), word);
    ImportNoteListModel *list = choose->listModel();
    QStringList found;
    for (int row = 0; row < list->rowCount(); ++row) {
        // Lines with a negative row are no notes and are left out of the titles.
        if (list->line(row).row >= 0)
            found << list->data(list->index(row), Qt::DisplayRole).toString();
    }
    EXPECT_TRUE(found.contains(*database.notes.first().title)) << found.join(QLatin1Char('|')).toStdString();
    saveUiShot(window.grab().toImage(), QStringLiteral("import-window-search.png"));
    choose->searchField()->clear();
    // A letter typed and deleted again leaves the field empty by way of the keyboard, as a user
    // would.
    QTest::keyClick(choose->searchField(), Qt::Key_A);
    QTest::keyClick(choose->searchField(), Qt::Key_Backspace);

    // Only the first folder's notes: none, then its checkbox.
    choose->selectNoneButton()->click();
    QListView *view = choose->list();
    // Forces the layout now, since the header's rectangle is needed for the click before the view
    // would have to paint.
    view->doItemsLayout();
    const QRect header = view->visualRect(list->index(0));
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, ImportNoteDelegate::checkboxRect(header, true).center().toPoint());
    const qsizetype chosen = sheet->importer()->selected().size();
    // Fatal because every later count builds on these 10 notes.
    ASSERT_EQ(chosen, 10);
    EXPECT_EQ(choose->importButton()->text(), QStringLiteral("Import 10"));
    importAndWait(sheet);
    auto *results = sheet->stepAs<ImportResultsStep>();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->heading()->text(), QStringLiteral("Imported 10 notes."));
    EXPECT_EQ(results->lines(), QStringList({"10 new"}));
    // Read while the sheet is still there; the next click closes it and its importer is no longer
    // to be used.
    const QString first = sheet->importer()->firstItemId().value_or(QString());
    ASSERT_NE(results->openInLibraryButton(), nullptr);
    QPointer<ImportSheet> gone = sheet;
    results->openInLibraryButton()->click();
    EXPECT_EQ(window.findChild<Shell *>()->importPanel(), nullptr);
    // The shell lets go of the panel at once, but the sheet itself waits for its deferred
    // deletion, which is delivered here by hand. The guarded pointer then shows that it is really
    // gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    ASSERT_TRUE(waitUntil([&] { return model->library().selectedId() == first; }, 10000));
    EXPECT_EQ(model->navigation().destination(), Navigation::Destination::library);
    bool listed = false;
    for (const LibraryItem &item : model->library().items())
        listed = listed || item.userItemId == first;
    EXPECT_TRUE(listed);
    saveUiShot(window.grab().toImage(), QStringLiteral("import-window-library.png"));

    // On the Mac one of the imported notes is edited; the same database is imported again.
    QString changedTitle;
    for (fixture::NoteRow &row : database.notes) {
        if (row.folderPk == database.notes.first().folderPk) {
            row.modifiedAt = 950000000.0; // in 2031, after the import
            // The title stays the first line and only a line is added, so the note counts as
            // changed without being renamed.
            row.data = fixture::storedBody(*row.title + QStringLiteral("\nEdited on the Mac."));
            changedTitle = *row.title;
            break;
        }
    }
    ASSERT_EQ(fixture::writeDatabase(databasePath(), database), QString());
    sheet = openFromTheMenu(window);
    ASSERT_NE(sheet, nullptr);
    pickAndRead(sheet);
    choose = sheet->chooseStep();
    // Of the 40 notes 10 are already in, leaving 30 new. One of those 10 was edited and the other
    // 9 are unchanged, so 30 + 1 = 31 are offered for import.
    EXPECT_EQ(choose->summary()->text(), QStringLiteral("40 notes in 4 folders · 30 new · 1 changed"));
    EXPECT_EQ(choose->importButton()->text(), QStringLiteral("Import 31"));
    saveUiShot(window.grab().toImage(), QStringLiteral("import-window-second.png"));
    importAndWait(sheet);
    results = sheet->stepAs<ImportResultsStep>();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->heading()->text(), QStringLiteral("Imported 31 notes."));
    EXPECT_EQ(results->lines(), QStringList({"30 new", "1 updated from Apple"}));
    results->doneButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !window.findChild<Shell *>()->importPanel(); }));
}

} // namespace
} // namespace quillary::test
