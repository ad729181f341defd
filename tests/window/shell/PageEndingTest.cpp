#include "ShellFixture.h"

#include "app/model/ItemActions.h"
#include "app/model/LibraryModel.h"
#include "devservice/DevService.h"
#include "editor/EditorTextView.h"
#include "store/Database.h"
#include "store/LibraryStore.h"
#include "store/Statement.h"
#include "window/LibraryFrame.h"

#include <QSignalSpy>
#include <QTest>

namespace quillary::test {
namespace {

using Destination = AppModel::Destination;

class PageEndingTest : public ShellTest {
protected:
    // A note of the library, open on its page with words typed at its end and no pause after
    // them; the note's id.
    QString typeIntoNote(Shell &view, const QString &words)
    {
        const QString noteId = runTask(client().createNote(std::nullopt, std::nullopt));
        runTask(client().saveNote(noteId, QStringLiteral("Kept line"), true, false, QDateTime::currentDateTimeUtc()));
        model->navigation().navigate(Destination::library);
        runTask(model->library().reload());
        model->library().selectItem(noteId);
        EditorTextView *editor = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (EditorTextView *text : view.findChildren<EditorTextView *>()) {
                if (text->isVisible() && text->toPlainText().contains(QStringLiteral("Kept line"))) {
                    editor = text;
                }
            }
            return editor != nullptr;
        }, 8000));
        if (!editor) {
            return {};
        }
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(editor, words);
        return noteId;
    }
};

// The page of a note with unsaved words is left for another page: the page finishes while the
// library frame and the list are whole, so its final save changes the list under a living
// frame, and the words reach the store and the service.
TEST_F(PageEndingTest, ANoteLeftForAnotherPageIsSavedAndTheShellLives)
{
    signInModel();
    for (const Destination destination : {Destination::home, Destination::chat}) {
        SCOPED_TRACE(int(destination));
        Shell &view = makeShell();
        view.show();
        const QString words = QStringLiteral(" left mid sentence %1").arg(int(destination));
        const QString noteId = typeIntoNote(view, words);
        ASSERT_FALSE(noteId.isEmpty());
        model->navigation().navigate(destination);
        // The old page is deleted on a later turn of the loop, and the process lives on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(view.findChildren<LibraryFrame *>().isEmpty());
        EXPECT_TRUE(waitUntil([&] { return serviceNoteText(noteId).contains(words); }));
        EXPECT_TRUE(storedNoteText(noteId).contains(words));
        shell.reset();
    }
}

// The shell ends as quitting and signing out end it: first it finishes, then it is destroyed.
// The note's words are handed over in the first step, and nothing of the page calls the model
// while it is destroyed.
TEST_F(PageEndingTest, AFinishedShellHandsOverTheNoteAndIsDestroyedQuietly)
{
    signInModel();
    Shell &view = makeShell();
    view.show();
    const QString words = QStringLiteral(" and words before the end");
    const QString noteId = typeIntoNote(view, words);
    ASSERT_FALSE(noteId.isEmpty());
    view.finish();
    EXPECT_GT(model->actions().noteSavesRunning() + int(serviceNoteText(noteId).contains(words)), 0)
        << "the final save started in the finish";
    QSignalSpy rows(&model->library(), &LibraryModel::rowsChanged);
    shell.reset();
    EXPECT_EQ(rows.count(), 0) << "no destructor changed the list";
    runTask(model->actions().settleNoteSaves());
    EXPECT_TRUE(waitUntil([&] { return serviceNoteText(noteId).contains(words); }));
    EXPECT_TRUE(storedNoteText(noteId).contains(words));
}

} // namespace
} // namespace quillary::test
