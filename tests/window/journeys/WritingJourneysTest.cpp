// A note written in the real window as a user writes one: top to bottom with the keyboard, the
// Markdown shortcuts and the formatting rail; then Quit, a new start, and one more word. What the
// service holds and what the window shows keep every character and every mark.
#include "JourneyFixture.h"

#include "api/LibraryItemDisplay.h"
#include "app/ui/UiShots.h"
#include "editor/LinkPopoverView.h"
#include "item/EditorRail.h"
#include "item/NoteCanvas.h"
#include "item/TabChip.h"
#include "library/LibraryRowText.h"
#include "markdown/fuzz/EditorMarks.h"

#include <QLineEdit>

namespace quillary::test {
namespace {

using MarkdownDocument::Marks;

std::string describe(const Marks &m)
{
    std::string out;
    for (const auto &[on, name] : {std::pair{m.code, "code"}, {m.bold, "bold"}, {m.italic, "italic"}, {m.struck, "struck"},
                                   {m.underlined, "underlined"}, {m.highlighted, "highlighted"}}) {
        if (on) {
            out += std::string(name) + ' ';
        }
    }
    if (m.link) {
        out += "link " + m.link->toStdString();
    }
    return out.empty() ? std::string("plain") : out;
}

class WritingJourneyTest : public JourneyTest {
protected:
    EditorTextView *editor() const { return visibleEditor(); }

    void keys(const QString &text) { QTest::keyClicks(editor(), text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(editor(), key, modifiers); }
    // The word before the caret, selected as a user selects it.
    void selectWordBefore() { key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier); }

    // A button of the formatting rail beside the editor, by its tooltip.
    void clickRail(const QString &name)
    {
        QAbstractButton *button = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (EditorRail *rail : shell()->findChildren<EditorRail *>()) {
                auto *found = rail->findChild<QAbstractButton *>(name);
                if (rail->isVisible() && found && found->isVisible()) {
                    button = found;
                }
            }
            return button != nullptr;
        }, 8000)) << "the rail shows " << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The rail's link button on the selection, the address typed into its popover and applied.
    void linkSelection(const QString &address)
    {
        clickRail(QStringLiteral("Link"));
        QPointer<LinkPopoverView> popover;
        ASSERT_TRUE(waitUntil([&] {
            popover = editor()->findChild<LinkPopoverView *>();
            return popover && popover->isVisible() && popover->field()->hasFocus();
        }, 8000)) << "the link popover opened";
        QTest::keyClicks(popover->field(), address);
        QTest::keyClick(popover->field(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return popover.isNull() && editor()->hasFocus(); }, 8000)) << "the popover closed";
    }

    // Typed with a mark (or two) turned on from the rail before it and off after it.
    void typeMarked(const QStringList &rail, const QString &text)
    {
        for (const QString &name : rail) {
            clickRail(name);
        }
        keys(text);
        for (const QString &name : rail) {
            clickRail(name);
        }
    }

    MDAttributedString shownText() const
    {
        const EditorTextView *view = editor();
        return view ? view->storage().read(0, view->storage().length()) : MDAttributedString();
    }

    // The marks each listed word shows in the window.
    void expectMarks(const QList<std::pair<QString, Marks>> &words, const char *when)
    {
        const MDAttributedString text = shownText();
        for (const auto &[word, marks] : words) {
            const qsizetype at = text.string().indexOf(word);
            ASSERT_GE(at, 0) << when << ": " << word.toStdString();
            const auto line = editor()->storage().lineRange(at);
            const MDBlockType type = editor()->storage().lineBlockType(line.first);
            for (qsizetype i = at; i < at + word.size(); ++i) {
                const Marks shown = fuzz::shownMarks(text.attributesAt(i), type);
                EXPECT_TRUE(shown == marks) << when << ": \"" << word.toStdString() << "\" at its character " << (i - at)
                                            << " shows " << describe(shown) << ", not " << describe(marks);
            }
        }
    }

    // The note's heading on the page, its tab's label, and its row in the library.
    QString shownHeading() const
    {
        for (NoteCanvas *canvas : shell()->findChildren<NoteCanvas *>()) {
            if (canvas->isVisible() && canvas->titleField() && canvas->titleField()->isVisible()) {
                return canvas->titleField()->text();
            }
        }
        return {};
    }
    QStringList tabLabels() const
    {
        QStringList labels;
        for (NoteCanvas *canvas : shell()->findChildren<NoteCanvas *>()) {
            if (canvas->isVisible()) {
                for (const TabChip *chip : canvas->chipWidgets()) {
                    labels << chip->label();
                }
            }
        }
        return labels;
    }
    std::optional<LibraryItem> listedRow(const QString &itemId) const
    {
        for (const QList<LibraryItem> *rows : {&m_model->library().pinned(), &m_model->library().items()}) {
            for (const LibraryItem &row : *rows) {
                if (row.userItemId == itemId) {
                    return row;
                }
            }
        }
        return std::nullopt;
    }
};

// Written top to bottom: "# " on the note's last (and only) line, italic right before bold, two
// marks on one word, a link from the rail with text typed after it, a link on inline code ended
// by Return, "> " and "## " on the last line again. Quit, a new start, one word typed at the
// end: the service holds the note as written, the window shows every character with its marks,
// and the title, tab label and list read as the first line does.
TEST_F(WritingJourneyTest, ANoteWrittenTopToBottomKeepsEveryMarkAcrossARestart)
{
    JOURNEY_ON_OWN_X_SERVER("ANoteWrittenTopToBottomKeepsEveryMarkAcrossARestart")
    prepare(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    m_window->menus()->action(QStringLiteral("New Note"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return m_model->library().selectedId().has_value(); }));
    const QString noteId = *m_model->library().selectedId();
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }, 8000));
    editor()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return editor()->hasFocus(); }, 8000));

    keys(QStringLiteral("# Harbour "));
    typeMarked({QStringLiteral("Italic")}, QStringLiteral("walk"));
    // A heading goes on to the next line; the rail's button turns that line into body text.
    key(Qt::Key_Return);
    clickRail(QStringLiteral("Heading 1"));
    keys(QStringLiteral("plain "));
    typeMarked({QStringLiteral("Italic")}, QStringLiteral("ital"));
    typeMarked({QStringLiteral("Bold")}, QStringLiteral("bold"));
    keys(QStringLiteral(" end"));
    key(Qt::Key_Return);
    keys(QStringLiteral("two marks on "));
    typeMarked({QStringLiteral("Bold"), QStringLiteral("Highlight")}, QStringLiteral("both"));
    keys(QStringLiteral(" words"));
    key(Qt::Key_Return);
    keys(QStringLiteral("see docs"));
    selectWordBefore();
    linkSelection(QStringLiteral("example.com/docs"));
    key(Qt::Key_End);
    keys(QStringLiteral(" gamma delta"));
    key(Qt::Key_Return);
    keys(QStringLiteral("run make"));
    selectWordBefore();
    clickRail(QStringLiteral("Inline code"));
    linkSelection(QStringLiteral("example.com/make"));
    key(Qt::Key_End);
    key(Qt::Key_Return);
    keys(QStringLiteral("after code"));
    key(Qt::Key_Return);
    keys(QStringLiteral("> quoted line"));
    key(Qt::Key_Return);
    clickRail(QStringLiteral("Quote"));
    keys(QStringLiteral("## Last part"));
    if (HasFatalFailure()) {
        return;
    }

    const QStringList lines = {
        QStringLiteral("# Harbour *walk*"),
        QStringLiteral("plain *ital***bold** end"),
        QStringLiteral("two marks on ==**both**== words"),
        QStringLiteral("see [docs](https://example.com/docs) gamma delta"),
        QStringLiteral("run [`make`](https://example.com/make)"),
        QStringLiteral("after code"),
        QStringLiteral("> quoted line"),
        QStringLiteral("## Last part"),
    };
    const QString written = lines.join(QStringLiteral("\n\n"));
    EXPECT_TRUE(waitUntil([&] {
        // The editor's pause before it saves, on the test's clock.
        m_clock.advance(1000);
        return serviceNoteText(noteId) == written;
    }, 10000))
        << "at the service: " << serviceNoteText(noteId).toStdString() << "\nin the editor: "
        << MarkdownDocument::attributedToMarkdown(shownText()).toStdString() << "\nin the store: "
        << storedNoteText(noteId).toStdString();

    Marks italic;
    italic.italic = true;
    Marks bold;
    bold.bold = true;
    Marks boldHighlighted = bold;
    boldHighlighted.highlighted = true;
    Marks docs;
    docs.link = QStringLiteral("https://example.com/docs");
    Marks code;
    code.code = true;
    code.link = QStringLiteral("https://example.com/make");
    const QList<std::pair<QString, Marks>> marks = {
        {QStringLiteral("Harbour"), {}}, {QStringLiteral("walk"), italic}, {QStringLiteral("plain"), {}},
        {QStringLiteral("ital"), italic}, {QStringLiteral("bold"), bold}, {QStringLiteral(" end"), {}},
        {QStringLiteral("both"), boldHighlighted}, {QStringLiteral(" words"), {}}, {QStringLiteral("docs"), docs},
        {QStringLiteral("gamma delta"), {}}, {QStringLiteral("make"), code}, {QStringLiteral("after code"), {}},
        {QStringLiteral("quoted line"), {}}, {QStringLiteral("Last part"), {}},
    };
    expectMarks(marks, "as typed");
    const std::vector<fuzz::ShownParagraph> typed = fuzz::shownParagraphs(shownText());
    saveUiShot(m_window->grab().toImage(), QStringLiteral("writing-journey-typed.png"));

    leave(Leave::quit);
    nextStart();
    start();
    if (HasFatalFailure()) {
        return;
    }
    openLibraryItem(noteId);
    ASSERT_TRUE(waitUntil([&] { return editor() && editor()->toPlainText().contains(QStringLiteral("Last part")); }, 8000));
    // The window shows the note as it was typed: every paragraph, character and mark.
    const std::vector<fuzz::ShownParagraph> reopened = fuzz::shownParagraphs(shownText());
    ASSERT_EQ(reopened.size(), typed.size());
    for (size_t i = 0; i < typed.size(); ++i) {
        EXPECT_TRUE(reopened[i] == typed[i]) << "paragraph " << i << " shows " << fuzz::describeShown(reopened[i]).toStdString()
                                             << ", typed " << fuzz::describeShown(typed[i]).toStdString();
    }
    expectMarks(marks, "after the restart");

    typeIntoEditor(QStringLiteral(" word"));
    const QString edited = written + QStringLiteral(" word");
    EXPECT_TRUE(waitUntil([&] {
        m_clock.advance(1000);
        return serviceNoteText(noteId) == edited;
    }, 10000))
        << "at the service: " << serviceNoteText(noteId).toStdString();
    std::vector<fuzz::ShownParagraph> expected = typed;
    expected.back().text += QStringLiteral(" word");
    expected.back().marks.resize(size_t(expected.back().text.size()));
    const std::vector<fuzz::ShownParagraph> after = fuzz::shownParagraphs(shownText());
    EXPECT_TRUE(after == expected) << "the last paragraph shows " << fuzz::describeShown(after.back()).toStdString();
    expectMarks(marks, "after one more word");
    saveUiShot(m_window->grab().toImage(), QStringLiteral("writing-journey-reopened.png"));

    // The title, the tab and the list read as the first line does.
    const QString title = QStringLiteral("Harbour walk");
    EXPECT_TRUE(waitUntil([&] { return shownHeading() == title; }, 8000)) << "the heading: " << shownHeading().toStdString();
    EXPECT_TRUE(tabLabels().contains(title)) << tabLabels().join(QStringLiteral(" | ")).toStdString();
    runTask(m_model->library().reload());
    ASSERT_TRUE(waitUntil([&] { return listedRow(noteId).has_value(); }, 8000));
    EXPECT_EQ(displayTitle(*listedRow(noteId)), title);
    const QString preview = libraryRowExcerpt(*listedRow(noteId)).value_or(QString());
    EXPECT_TRUE(preview.startsWith(title)) << preview.toStdString();
}

} // namespace
} // namespace quillary::test
