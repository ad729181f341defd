// A note's text where the window shows it as plain text (the note's tab label, its row's title
// and preview in the library list), through the real window: it reads as the note's own lines
// do, whatever characters the note's Markdown escapes, before and after a restart.
#include "LibraryJourney.h"

#include "item/NoteCanvas.h"
#include "item/TabChip.h"
#include "library/LibraryRowText.h"

namespace quillary::test {
namespace {

class NoteTextJourneyTest : public LibraryJourney {
protected:
    // The note's lines as its editor shows them, each with its white space runs as one space.
    QStringList shownLines() const
    {
        EditorTextView *editor = visibleEditor();
        QStringList lines;
        if (!editor) {
            return lines;
        }
        for (const QString &line : editor->toPlainText().split(QLatin1Char('\n'))) {
            if (!line.simplified().isEmpty()) {
                lines << line.simplified();
            }
        }
        return lines;
    }

    // The labels of the visible note canvas's chips.
    QStringList chipLabels() const
    {
        QStringList labels;
        for (NoteCanvas *canvas : shell()->findChildren<NoteCanvas *>()) {
            if (!canvas->isVisible()) {
                continue;
            }
            for (TabChip *chip : canvas->findChildren<TabChip *>()) {
                labels << chip->label();
            }
        }
        return labels;
    }

    // The title and preview the library list draws for the item; none while it is not listed.
    std::optional<std::pair<QString, QString>> listedText(const QString &id) const
    {
        if (!frame()) {
            return std::nullopt;
        }
        LibraryListView *view = frame()->list()->view();
        const int row = shownRow(view, id);
        if (row < 0) {
            return std::nullopt;
        }
        const LibraryItem &item = *view->rows()->rowAt(row).item;
        return std::pair(displayTitle(item), libraryRowExcerpt(item).value_or(QString()));
    }

    // Every place shows the note as its lines read: the tab label and the row's title are the
    // first line, the row's preview the lines in order.
    void expectReadAsShown(const QString &noteId, const QStringList &lines)
    {
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(waitUntil([&] { return chipLabels().contains(lines.first()); }, 8000))
            << "tab labels: " << chipLabels().join(QLatin1String(" | ")).toStdString();
        const std::pair<QString, QString> expected(lines.first(), lines.join(QLatin1Char(' ')));
        EXPECT_TRUE(waitUntil([&] { return listedText(noteId) == expected; }, 8000))
            << "listed: " << listedText(noteId).value_or(std::pair<QString, QString>()).first.toStdString() << " / "
            << listedText(noteId).value_or(std::pair<QString, QString>()).second.toStdString();
    }
};

// A new note typed top to bottom whose first line starts with digits and whose next line holds
// the characters the note's Markdown escapes: the tab label reads as the first line while it is
// typed, and after a restart (the row made from what the service keeps) the label, the row's
// title and its preview read as the lines do: no escapes, none of the title's own characters
// lost.
TEST_F(NoteTextJourneyTest, ATypedNoteReadsAsItsLinesInItsLabelAndRow)
{
    JOURNEY_ON_OWN_X_SERVER("ATypedNoteReadsAsItsLinesInItsLabelAndRow")
    prepare(Work::newNote);
    start();
    ASSERT_FALSE(HasFatalFailure());
    m_window->menus()->action(QStringLiteral("New Note"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return m_model->library().selectedId().has_value(); }));
    const QString noteId = *m_model->library().selectedId();
    typeIntoEditor(QStringLiteral("2024 budget review"));
    ASSERT_FALSE(HasFatalFailure());
    QTest::keyClick(visibleEditor(), Qt::Key_Return);
    QTest::keyClicks(visibleEditor(), QStringLiteral("Stars *not italic* and [b] and a\\b ~x~ =="));
    const QStringList lines{QStringLiteral("2024 budget review"),
                            QStringLiteral("Stars *not italic* and [b] and a\\b ~x~ ==")};
    ASSERT_EQ(shownLines(), lines);
    // The tab label follows the typing.
    EXPECT_TRUE(waitUntil([&] { return chipLabels().contains(lines.first()); }, 8000))
        << "tab labels: " << chipLabels().join(QLatin1String(" | ")).toStdString();

    leave(Leave::quit);
    nextStart();
    start();
    ASSERT_FALSE(HasFatalFailure());
    // The service holds the note's Markdown, its characters escaped; the row comes from there.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents();
        return serviceNoteText(noteId).contains(QStringLiteral("\\*not italic\\*"));
    }, 10000)) << serviceNoteText(noteId).toStdString();
    openLibraryItem(noteId);
    ASSERT_TRUE(waitUntil([&] { return shownLines() == lines; }, 8000)) << shownLines().join(QLatin1Char('|')).toStdString();
    expectReadAsShown(noteId, lines);
}

} // namespace
} // namespace quillary::test
