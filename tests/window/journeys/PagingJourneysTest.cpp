// Moving through a note taller than the window, through the real window and the X server's own
// keys and pointer (xdotool): Page Down and Page Up move about one window, Shift+Page Down
// selects about one window, a drag below the window scrolls and selects on, and the line at the
// top of the page stays there across a resize, a hidden list and the item chat pane.
#include "LibraryJourney.h"

#include "editor/EditorDocumentLayout.h"
#include "library/LibraryGlyphButton.h"
#include "library/LibraryListHeader.h"
#include "markdown/MixedNote.h"

#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>

namespace quillary::test {
namespace {

// Opens one long note in the library window, sends it real keys, pointer moves and window sizes,
// and measures how far the caret, the page and the selection travel. A test calls openNote first:
// it saves the note, starts the window and sets m_editor, which the measuring helpers read.
// Distances are judged as shares of shown(), the height of the visible page, so the limits follow
// the window's size. Input comes from a separate process, so the code after it polls with
// waitUntil until the window shows the effect, and only then measures.
QString numberedParagraphs(int count)
{
    QString note;
    // Counting starts at 1 so that 0 can mean "no number": the drag test reads the second word of
    // a paragraph back with toInt, which gives 0 where there is none.
    for (int i = 1; i <= count; ++i) {
        note += QStringLiteral("Paragraph %1 of a long note, with words enough to fill most of a line or two in the "
                               "column of the note page.\n\n")
                    .arg(i);
    }
    return note;
}

// Steps and measurements the tests share. GoogleTest makes a fresh fixture for each test, so
// m_editor is null again until openNote finds the editor.
class PagingJourney : public LibraryJourney {
protected:
    // The note at the service, the window on it, its editor with the keyboard.
    void openNote(const QString &text)
    {
        signInDemo();
        m_noteId = runTask(client().createNote(std::nullopt, std::nullopt));
        runTask(client().saveNote(m_noteId, text, true, false, QDateTime::currentDateTimeUtc()));
        start();
        // An ASSERT that fails in a called helper returns from that helper alone, so a void step
        // has to ask for the failure itself before going on.
        if (HasFatalFailure()) {
            return;
        }
        openLibraryItem(m_noteId);
        // The editor is looked up again on each poll, since it may not exist yet. Three quarters
        // of the source's length is enough, as the stored text need not be as long as its
        // Markdown: 4000 characters ask for more than 3000.
        ASSERT_TRUE(waitUntil([&] {
            m_editor = visibleEditor();
            return m_editor && page() && m_editor->storage().length() > text.size() * 3 / 4;
        }, 20000));
        // Grown taller than the window.
        ASSERT_TRUE(waitUntil([&] { return bar()->maximum() > 4 * shown(); }, 20000));
        // xdotool's keys go to the X window with the focus, and Qt hands them to the focused
        // widget in it, so both the window and the editor must have the focus before the first
        // key. The wait on focusWindow, not xdo's result, decides whether it arrived.
        m_window->activateWindow();
        xdo({QStringLiteral("windowfocus"), QString::number(m_window->winId())});
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == m_window->windowHandle(); }));
        m_editor->setFocus();
        ASSERT_TRUE(waitUntil([&] { return m_editor->hasFocus(); }));
    }

    // The X server's keys and pointer; false where there is no xdotool.
    bool xdo(const QStringList &arguments)
    {
        // Looked up once per process, as the static keeps the first answer.
        static const QString program = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (program.isEmpty()) {
            return false;
        }
        // A local process: when the wait below runs out, leaving the function destroys it, which
        // also ends a tool still running. True needs a start within 10 seconds, an end within 20
        // and exit code 0.
        QProcess tool;
        tool.start(program, arguments);
        // Events go on while it runs: the window takes what it sends as it comes.
        return tool.waitForStarted(10000) && waitUntil([&] { return tool.state() == QProcess::NotRunning; }, 20000)
               && tool.exitCode() == 0;
    }
    // Takes X key names, where Next is Page Down and Prior is Page Up. A failure is recorded, but
    // the caller still runs on to its own next wait.
    void key(const QString &keys) { ASSERT_TRUE(xdo({QStringLiteral("key"), keys})); }

    // The page the note scrolls in.
    QScrollArea *page() const
    {
        // Climbs from the editor's parent, so the editor itself is not taken for the page. The
        // editor must lie inside the area's content widget; being that widget is not enough, since
        // isAncestorOf is false for the widget itself. Null without an editor or such an area,
        // which bar() and shown() do not check.
        for (QWidget *w = m_editor ? m_editor->parentWidget() : nullptr; w; w = w->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(w); area && area->widget() && area->widget()->isAncestorOf(m_editor)) {
                return area;
            }
        }
        return nullptr;
    }
    QScrollBar *bar() const { return page()->verticalScrollBar(); }
    int shown() const { return page()->viewport()->height(); }
    // Measured in the editor's own coordinates while the page around it scrolls, so the value
    // follows the caret down the text instead of its place on the screen.
    int caretInText() const { return m_editor->cursorRect().top(); }
    QPoint onScreen(QWidget *widget, QPoint at) const { return widget->mapToGlobal(at); }

    // Where the line at the page's top starts and ends in the text.
    std::pair<int, int> topLine() const
    {
        // The page's top edge in the editor's coordinates: with the page scrolled to 540 and the
        // editor starting 40 below the content's top, y is 500.
        const int y = m_editor->mapFrom(page()->viewport(), QPoint(0, 0)).y();
        // One pixel inside the text column; the fuzzy hit asks for the nearest position when the
        // edge falls between two lines.
        const int at = m_editor->textLayout().hitTest(QPointF(m_editor->horizontalInset() + 1, y), Qt::FuzzyHit);
        const QTextBlock block = m_editor->document()->findBlock(at);
        // Line positions count from the block's start, so it is taken off and added back. A hit at
        // 620 in a block at 500 asks for 120; a line from 90 with length 80 gives {590, 670}.
        const QTextLine line = block.layout()->lineForTextPosition(at - block.position());
        return {block.position() + line.textStart(), block.position() + line.textStart() + line.textLength()};
    }
    bool topLineHolds(int position) const
    {
        // The end is exclusive, so a position where two lines meet belongs to the lower one, and a
        // line of length 0 holds nothing.
        const auto [start, end] = topLine();
        return start <= position && position < end;
    }

    // Page Down three times from the top, a letter, Page Up, then Shift+Page Down copied.
    void pageThroughTheNote()
    {
        key(QStringLiteral("ctrl+Home"));
        ASSERT_TRUE(waitUntil([&] { return m_editor->selectionStart() == 0 && bar()->value() == 0; }));
        for (int press = 1; press <= 3; ++press) {
            const int caretBefore = caretInText();
            const int pageBefore = bar()->value();
            key(QStringLiteral("Next"));
            // Waits for both, as the caret and the page need not move in the same instant and both
            // are measured next.
            ASSERT_TRUE(waitUntil([&] { return caretInText() != caretBefore && bar()->value() != pageBefore; }))
                << "press " << press;
            const int moved = caretInText() - caretBefore;
            // With 800 pixels shown the caret must move more than 640 and less than 960, and the
            // page must follow to within 200 of that.
            EXPECT_GT(moved, shown() * 8 / 10) << "press " << press << " moved the caret " << moved << " of " << shown();
            EXPECT_LT(moved, shown() * 12 / 10) << "press " << press << " moved the caret " << moved << " of " << shown();
            EXPECT_NEAR(bar()->value() - pageBefore, moved, shown() / 4) << "press " << press;
        }
        const qsizetype caret = m_editor->selectionStart();
        ASSERT_TRUE(xdo({QStringLiteral("type"), QStringLiteral("q")}));
        ASSERT_TRUE(waitUntil([&] { return m_editor->selectionStart() == caret + 1; }));
        EXPECT_EQ(m_editor->toPlainText().at(caret), u'q') << "the letter landed where the caret went";
        // Three windows down is still early in the note; a key that ran on towards the end would
        // fail here.
        EXPECT_LT(caret, m_editor->storage().length() / 4);

        // Read afresh, since the typed letter may have moved the caret.
        const int caretBefore = caretInText();
        const int pageBefore = bar()->value();
        key(QStringLiteral("Prior"));
        ASSERT_TRUE(waitUntil([&] { return caretInText() < caretBefore && bar()->value() < pageBefore; }));
        EXPECT_GT(caretBefore - caretInText(), shown() * 8 / 10);
        EXPECT_LT(caretBefore - caretInText(), shown() * 12 / 10);

        // Shift+Page Down selects about one window: what Ctrl+C copies is that much of the text.
        key(QStringLiteral("shift+Next"));
        ASSERT_TRUE(waitUntil([&] { return m_editor->selectionLength() > 0; }));
        // Emptied first, so any text found afterwards comes from this copy.
        QGuiApplication::clipboard()->clear();
        key(QStringLiteral("ctrl+c"));
        ASSERT_TRUE(waitUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
        const QString copied = QGuiApplication::clipboard()->text();
        QTextCursor from(m_editor->document());
        from.setPosition(int(m_editor->selectionStart()));
        QTextCursor to(m_editor->document());
        to.setPosition(int(m_editor->selectionStart() + m_editor->selectionLength()));
        // The height between the selection's two ends, whichever of them the caret is at.
        const int selectedHeight = m_editor->cursorRect(to).top() - m_editor->cursorRect(from).top();
        EXPECT_GT(selectedHeight, shown() * 8 / 10);
        EXPECT_LT(selectedHeight, shown() * 12 / 10);
        // Limits instead of equality, as the copy may write breaks differently from the stored
        // text: 2000 selected characters allow 1800 up to 2999.
        EXPECT_GE(copied.size(), m_editor->selectionLength() * 9 / 10);
        EXPECT_LT(copied.size(), m_editor->selectionLength() * 3 / 2);
        // A twentieth of the 400 paragraph note is about 20 paragraphs.
        EXPECT_LT(copied.size(), m_editor->storage().length() / 20) << "not the rest of the note";
    }

    QString m_noteId;
    EditorTextView *m_editor = nullptr;
};

TEST_F(PagingJourney, PageKeysMoveAboutOneWindowInA400ParagraphNote)
{
    JOURNEY_ON_OWN_X_SERVER("PageKeysMoveAboutOneWindowInA400ParagraphNote")
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        // Skips before openNote, because without the tool xdo returns false and the first key
        // would count as a failure.
        GTEST_SKIP() << "no xdotool here";
    }
    openNote(numberedParagraphs(400));
    // Going on without an editor would make bar() and shown() follow a null page.
    if (HasFatalFailure()) {
        return;
    }
    pageThroughTheNote();
}

TEST_F(PagingJourney, PageKeysMoveAboutOneWindowInA1MBNote)
{
    JOURNEY_ON_OWN_X_SERVER("PageKeysMoveAboutOneWindowInA1MBNote")
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    // The benchmarks' documents note (real documents where QUILLARY_BENCH_DOCUMENTS names them).
    openNote(bench::documentsNote(1024 * 1024));
    if (HasFatalFailure()) {
        return;
    }
    // The limits are shares of the window and of the note's length, so the same steps fit this
    // size too.
    pageThroughTheNote();
}

TEST_F(PagingJourney, ADragBelowTheWindowScrollsAndSelectsOn)
{
    JOURNEY_ON_OWN_X_SERVER("ADragBelowTheWindowScrollsAndSelectsOn")
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    openNote(numberedParagraphs(400));
    if (HasFatalFailure()) {
        return;
    }
    QWidget *viewport = page()->viewport();
    // Starting at the top means the distance scrolled later comes from the drag alone.
    ASSERT_EQ(bar()->value(), 0);
    // From a line in the middle of the page, down past the window's bottom edge.
    const QPoint start = onScreen(viewport, QPoint(viewport->width() / 2, shown() / 2));
    const QPoint below = onScreen(m_window, QPoint(m_window->width() / 2, m_window->height() + 40));
    ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y())}));
    ASSERT_TRUE(xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // The press must have reached the window before the caret's position can be read as the
    // selection's fixed end.
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::mouseButtons() & Qt::LeftButton; }));
    const qsizetype anchor = m_editor->textCursor().position();
    // A short move within the page begins the drag before the pointer leaves the window.
    ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y() + 20)}));
    ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(below.x()), QString::number(below.y())}));
    // The page scrolls on while the pointer stays there.
    EXPECT_TRUE(waitUntil([&] { return bar()->value() > 2 * shown(); }, 20000)) << "scrolled to " << bar()->value();
    ASSERT_TRUE(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(waitUntil([&] { return !(QGuiApplication::mouseButtons() & Qt::LeftButton); }));
    EXPECT_EQ(m_editor->textCursor().anchor(), anchor);
    // The selection ends at the page's bottom line, not below what the page shows.
    const int end = m_editor->viewport()->mapTo(viewport, m_editor->cursorRect().topLeft()).y();
    // The caret's top as seen in the page: with 800 shown it must lie below 400 and no lower than
    // 830.
    EXPECT_GT(end, shown() / 2);
    EXPECT_LE(end, shown() + 30);
    const int stopped = bar()->value();

    // What Ctrl+C copies runs from the paragraph the drag started in to the one it ended in,
    // more than two windows further down.
    const auto paragraphAt = [&](qsizetype at) {
        // The second word as a number: "Paragraph 37 of a long note" gives 37.
        return m_editor->document()->findBlock(int(at)).text().section(u' ', 1, 1).toInt();
    };
    const int first = paragraphAt(anchor);
    // (An end at a paragraph's very start selects nothing of it.)
    const qsizetype endAt = m_editor->textCursor().position();
    // When the end is exactly a block's start, one position back falls in the block before, the
    // last one with selected text.
    const int last = paragraphAt(m_editor->document()->findBlock(int(endAt)).position() == endAt ? endAt - 1 : endAt);
    EXPECT_GT(m_editor->cursorRect().top() - m_editor->cursorRect(QTextCursor(m_editor->document()->findBlock(int(anchor)))).top(),
              2 * shown());
    QGuiApplication::clipboard()->clear();
    key(QStringLiteral("ctrl+c"));
    ASSERT_TRUE(waitUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_GT(first, 0);
    EXPECT_GT(last, first + 10);
    // The drag starts halfway across the page, past the first paragraph's opening word, so that
    // one is not counted: from 5 to 40 the copy holds the openings of 6 to 40, which is 35.
    EXPECT_EQ(copied.count(QStringLiteral("Paragraph ")), last - first) << copied.left(300).toStdString();
    // The space after the number keeps 4 from matching 40.
    EXPECT_TRUE(copied.contains(QStringLiteral("Paragraph %1 ").arg(last)));
    EXPECT_FALSE(copied.contains(QStringLiteral("Paragraph %1 ").arg(last + 1)));
    EXPECT_EQ(bar()->value(), stopped) << "released, the page stays";
}

TEST_F(PagingJourney, TheTopLineStaysAcrossAResizeAHiddenListAndTheChatPane)
{
    JOURNEY_ON_OWN_X_SERVER("TheTopLineStaysAcrossAResizeAHiddenListAndTheChatPane")
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "no xdotool here";
    }
    openNote(numberedParagraphs(400));
    if (HasFatalFailure()) {
        return;
    }
    // Read down the note with the wheel.
    const QPoint over = onScreen(page()->viewport(), QPoint(shown() / 2, shown() / 2));
    ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(over.x()), QString::number(over.y())}));
    // Button 5 is one wheel step down in X. The page has to be well away from the top, or a jump
    // back there could pass unnoticed.
    ASSERT_TRUE(xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("40"), QStringLiteral("5")}));
    ASSERT_TRUE(waitUntil([&] { return bar()->value() > 2 * shown(); })) << bar()->value();
    // Lines still being laid out could shift the text under the page's top edge and spoil the
    // first measurement.
    ASSERT_TRUE(waitUntil([&] { return m_editor->textLayout().isComplete(); }));

    struct Step {
        const char *name;
        std::function<void()> act;
    };
    // The order matters: each step starts from what the one before left, and the list and the chat
    // pane are each put back by the step after.
    const QList<Step> steps = {
        {"the window made smaller",
         [&] {
             ASSERT_TRUE(xdo({QStringLiteral("windowsize"), QString::number(m_window->winId()), QStringLiteral("1000"),
                              QStringLiteral("700")}));
             ASSERT_TRUE(waitUntil([&] { return m_window->width() == 1000; }));
         }},
        {"the window made larger",
         [&] {
             ASSERT_TRUE(xdo({QStringLiteral("windowsize"), QString::number(m_window->winId()), QStringLiteral("1290"),
                              QStringLiteral("890")}));
             ASSERT_TRUE(waitUntil([&] { return m_window->width() == 1290; }));
         }},
        {"the list hidden",
         [&] {
             QAbstractButton *hide = frame()->list()->header()->hideButton();
             ASSERT_TRUE(hide && hide->isVisible());
             QTest::mouseClick(hide, Qt::LeftButton);
             ASSERT_TRUE(waitUntil([&] { return !frame()->list()->isVisible(); }));
         }},
        {"the list shown again",
         [&] {
             // Found by its object name, so the string must match the name the button is given.
             auto *show = frame()->findChild<QAbstractButton *>(QStringLiteral("LibraryShowListButton"));
             ASSERT_TRUE(show && show->isVisible());
             QTest::mouseClick(show, Qt::LeftButton);
             ASSERT_TRUE(waitUntil([&] { return frame()->list()->isVisible(); }));
         }},
        {"the chat pane opened", [&] { m_model->navigation().setItemChatOpen(true); }},
        {"the chat pane closed", [&] { m_model->navigation().setItemChatOpen(false); }},
    };
    for (const Step &step : steps) {
        // Taken anew before each step, so a step is judged against the line it started from.
        const auto before = topLine();
        // Kept to prove that the step really rewrapped the text; with the same width the top line
        // would stay without any effort.
        const qreal column = m_editor->columnWidth();
        step.act();
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_TRUE(waitUntil([&] { return m_editor->columnWidth() != column && m_editor->textLayout().isComplete(); }))
            << step.name << ": the note's column changed width";
        // Other widths break lines elsewhere, so the old first position need only lie within the
        // new top line: 590 passes in a line from 560 to 650 and fails in one from 600. Polled, as
        // the page may settle after the layout does.
        EXPECT_TRUE(waitUntil([&] { return topLineHolds(before.first); }))
            << step.name << ": the top line starts at " << topLine().first << ", was " << before.first << ": "
            << m_editor->toPlainText().mid(before.first, 20).toStdString();
    }
}

} // namespace
} // namespace quillary::test
