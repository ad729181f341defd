// Formatting commands posted on the notification bus, as the Format menu and the rail post
// them, on real editors in real windows; which editor performs them; the to-do boxes.
#include "../../app/ui/UiShots.h"
#include "../EditorHarness.h"

#include "app/model/WindowCommands.h"
#include "editor/EditorLinkController.h"
#include "markdown/DocumentEditorCommand.h"
#include "markdown/fuzz/EditorMarks.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// One top-level window holding editors that share the bus of a harness.
struct EditorWindow {
    // Declared before the editors, so it is destroyed after them: members go in reverse order, and
    // the unique pointers release the editors while the window still exists.
    QWidget window;
    // Built on the window, which owns it from then on. The rail button below is a child of the
    // window too, but it is not put in the layout: the tests need it only as another widget that
    // can take the focus.
    QVBoxLayout *layout = new QVBoxLayout(&window);
    QPushButton *rail = new QPushButton(QStringLiteral("B"), &window);
    std::vector<std::unique_ptr<DocumentEditor>> editors;

    // Builds an editor on the clock, bus and store of the harness, so that several editors, in one
    // window or in several, hear the same posts. The harness has to outlive the window; the tests
    // declare it first for that reason. The returned reference stays valid when more editors are
    // added, because the vector moves only its pointers and not the editors.
    DocumentEditor &add(EditorHarness &h, const QString &markdown, bool editable = true)
    {
        DocumentEditor::Inputs in = h.inputs(markdown);
        in.editable = editable;
        DocumentEditor::Services services;
        services.clock = &h.clock;
        services.bus = &h.bus;
        services.store = std::shared_ptr<EditorDocumentStore>(h.store);
        services.images = EditorHarness::offlineImages(&h.bus);
        editors.push_back(std::make_unique<DocumentEditor>(std::move(in), nullptr, services));
        // addWidget makes the window the parent of the editor, although the unique pointer in the
        // vector goes on owning it. The destructor undoes this double tie.
        layout->addWidget(editors.back().get());
        return *editors.back();
    }
    // Makes this the one active window. Calling it on another window later moves the activity
    // there, which is how the target tests switch windows without touching the focus inside them.
    void activate()
    {
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // Takes the editors away from the window before any member is destroyed, so that the unique
    // pointers are their only owners and the window has no editor left to delete as its child.
    ~EditorWindow()
    {
        for (auto &editor : editors) {
            editor->setParent(nullptr);
        }
    }
};

// Reads the Markdown from the coordinator, with its delimiters and list markers.
// FocusedEditor::text() gives the text as shown, so the two must not be mixed when an index is
// looked up.
QString markdownOf(DocumentEditor &editor)
{
    return editor.coordinator()->markdown();
}

// The tests check the result right after this call without running an event loop, so they rely on
// the command being carried out before the post returns.
void post(NotificationBus &bus, const QString &command)
{
    WindowCommands::post(bus, WindowCommands::kEditorCommand, command);
}

// Shows one editor in an active window with the keyboard focus, the caret or selection set.
struct FocusedEditor {
    // The order of these two members matters: the window and its editors use the bus and the clock
    // of the harness, and are destroyed first because they are declared second.
    EditorHarness h;
    EditorWindow w;
    DocumentEditor *editor = nullptr;

    explicit FocusedEditor(const QString &markdown)
    {
        editor = &w.add(h, markdown);
        // The window is activated before the focus is set, since a Qt widget has the keyboard
        // focus only while its window is the active one.
        w.activate();
        editor->textView()->setFocus();
    }
    EditorTextView &view() { return *editor->textView(); }
    // The whole text as shown, without Markdown delimiters: a note "Hello **world**" gives "Hello
    // world". Its indexes are positions in the storage and in the QTextDocument.
    QString text() { return view().storage().text(0, view().storage().length()); }
    // Selects the first occurrence of part, which has to be in the shown text, as a missing one
    // would give index -1. A negative length means the whole of part, zero sets a bare caret. For
    // instance, select("code", 4, 0) puts the caret right behind "code", and select("world", 0, 0)
    // right before "world".
    void select(const QString &part, qsizetype offset = 0, qsizetype length = -1)
    {
        QTextCursor c(view().document());
        const qsizetype at = text().indexOf(part) + offset;
        c.setPosition(int(at));
        c.setPosition(int(at + (length < 0 ? part.size() : length)), QTextCursor::KeepAnchor);
        view().setTextCursor(c);
    }
    QString markdown() { return markdownOf(*editor); }
};

// Runs each case in an editor of its own, so no undo step or selection is carried from one case
// into the next.
TEST(EditorCommands, BlockCommandsFromTheMenuReTypeTheCaretsLines)
{
    struct Case {
        const char *command;
        QString markdown;
        QString select; // the selection, or the caret (at the start of) this text
        // False puts a bare caret before the text in select, true selects all of it. A caret is
        // enough for a block command, because it works on whole lines.
        bool wholeSelection;
        QString expected;
    };
    const Case cases[] = {
        {"h1", QStringLiteral("Milk"), QStringLiteral("lk"), false, QStringLiteral("# Milk")},
        {"h2", QStringLiteral("Milk"), QStringLiteral("lk"), false, QStringLiteral("## Milk")},
        {"h3", QStringLiteral("Milk"), QStringLiteral("lk"), false, QStringLiteral("### Milk")},
        {"bullet", QStringLiteral("Milk"), QStringLiteral("lk"), false, QStringLiteral("- Milk")},
        {"numbered", QStringLiteral("Milk"), QStringLiteral("lk"), false, QStringLiteral("1. Milk")},
        {"todo", QStringLiteral("Milk"), QStringLiteral("lk"), false, QStringLiteral("- [ ] Milk")},
        {"quote", QStringLiteral("Milk"), QStringLiteral("lk"), false, QStringLiteral("> Milk")},
        {"paragraph", QStringLiteral("- Milk"), QStringLiteral("lk"), false, QStringLiteral("Milk")},
        // The same type again turns the line back into body text.
        {"h1", QStringLiteral("# Milk"), QStringLiteral("lk"), false, QStringLiteral("Milk")},
        {"todo", QStringLiteral("- [x] Done"), QStringLiteral("ne"), false, QStringLiteral("Done")},
        // A selection over several lines re-types each, and numbers them in order.
        {"numbered", QStringLiteral("One\nTwo\nThree"), QStringLiteral("One\nTwo\nTh"), true,
         QStringLiteral("1. One\n2. Two\n3. Three")},
        {"bullet", QStringLiteral("# A\nB"), QStringLiteral("A\nB"), true, QStringLiteral("- A\n- B")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " on " + c.markdown.toStdString());
        FocusedEditor e(c.markdown);
        // The text from the caret to the end, taken before the command. Comparing this tail and
        // not an index keeps the check right when the command changes what stands before the caret
        // on the line. For "Milk" with the caret before "lk" the tail is "lk", before and after.
        // The value is used only in the caret cases.
        const QString marked = e.text().mid(e.text().indexOf(c.select) + (c.wholeSelection ? c.select.size() : 0));
        e.select(c.select, 0, c.wholeSelection ? -1 : 0);
        post(e.h.bus, QString::fromLatin1(c.command));
        EXPECT_EQ(e.markdown(), c.expected);
        if (!c.wholeSelection) {
            // The caret stays on the same character of the line.
            EXPECT_EQ(e.text().mid(e.view().selectionStart()), marked);
        }
        // One undo step brings the line back.
        e.editor->coordinator()->undo();
        // This holds for the cases with several lines as well: the three lines numbered by one
        // command come back with a single undo() call.
        EXPECT_EQ(e.markdown(), written(c.markdown));
    }
}

// On an empty last line, which shows the block that is typed next (a heading goes on after
// Return), the same block command turns it back into body text, as on any other line.
TEST(EditorCommands, ABlockCommandOnAnEmptyLastLineTogglesWhatIsTypedNext)
{
    struct Case {
        const char *command;
        QString markdown;
        QString expected;
    };
    // Return after "# Title" carries the heading to the new line, so h1 there is the same type
    // again and "body" comes out plain. After "Plain" the new line is body text, so h1 turns it
    // into a heading and gives "# body".
    const Case cases[] = {
        {"h1", QStringLiteral("# Title"), QStringLiteral("# Title\n\nbody")},
        {"h2", QStringLiteral("## Title"), QStringLiteral("## Title\n\nbody")},
        {"quote", QStringLiteral("> Said"), QStringLiteral("> Said\n\nbody")},
        // Another type applies as before.
        {"h2", QStringLiteral("# Title"), QStringLiteral("# Title\n\n## body")},
        {"h1", QStringLiteral("Plain"), QStringLiteral("Plain\n\n# body")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " after " + c.markdown.toStdString());
        FocusedEditor e(c.markdown);
        // A caret at the very end, so that Return opens an empty last line. No character there can
        // carry the block type yet, which is why the test has to type "body" before it can see
        // what the command did.
        e.view().setSelectedRange(e.view().storage().length(), 0);
        QTest::keyClick(&e.view(), Qt::Key_Return);
        post(e.h.bus, QString::fromLatin1(c.command));
        QTest::keyClicks(&e.view(), QStringLiteral("body"));
        EXPECT_EQ(e.markdown(), c.expected) << e.markdown().toStdString();
    }
    // The same in an empty note after "# ".
    FocusedEditor empty{QString()};
    // Typing "# " already makes the empty line a heading and uses up both characters. The h1
    // command then finds a heading and takes it back, so the note ends as "body" and not as "#
    // body".
    QTest::keyClicks(&empty.view(), QStringLiteral("# "));
    post(empty.h.bus, QStringLiteral("h1"));
    QTest::keyClicks(&empty.view(), QStringLiteral("body"));
    EXPECT_EQ(empty.markdown(), QStringLiteral("body"));
}

TEST(EditorCommands, InlineTogglesMarkTheSelection)
{
    struct Case {
        const char *command;
        QString markdown;
        // Text as it is shown, without delimiters. "Hello world" therefore also selects across the
        // marks in "Hello **world**".
        QString select;
        QString expected;
    };
    const Case cases[] = {
        {"bold", QStringLiteral("Hello world"), QStringLiteral("world"), QStringLiteral("Hello **world**")},
        {"italic", QStringLiteral("Hello world"), QStringLiteral("world"), QStringLiteral("Hello *world*")},
        {"strike", QStringLiteral("Hello world"), QStringLiteral("world"), QStringLiteral("Hello ~~world~~")},
        {"underline", QStringLiteral("Hello world"), QStringLiteral("world"), QStringLiteral("Hello ++world++")},
        {"highlight", QStringLiteral("Hello world"), QStringLiteral("world"), QStringLiteral("Hello ==world==")},
        {"inlineCode", QStringLiteral("Hello world"), QStringLiteral("world"), QStringLiteral("Hello `world`")},
        // The first character decides: plain then bold becomes all bold...
        {"bold", QStringLiteral("Hello **world**"), QStringLiteral("Hello world"), QStringLiteral("**Hello world**")},
        // ...bold first removes bold from all of it, italic runs stay italic.
        {"bold", QStringLiteral("**Hello** ***world***"), QStringLiteral("Hello world"),
         QStringLiteral("Hello *world*")},
        {"strike", QStringLiteral("~~Hello~~ world"), QStringLiteral("Hello world"), QStringLiteral("Hello world")},
        {"highlight", QStringLiteral("==Hello== world"), QStringLiteral("Hello"), QStringLiteral("Hello world")},
        {"inlineCode", QStringLiteral("`Hello` world"), QStringLiteral("Hello"), QStringLiteral("Hello world")},
        // A link keeps its own underline.
        {"underline", QStringLiteral("[Hello](https://example.com) world"), QStringLiteral("Hello"),
         QStringLiteral("[Hello](https://example.com) world")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " on " + c.markdown.toStdString());
        FocusedEditor e(c.markdown);
        // Selects all of the given text, so the first selected character is the one whose marks
        // decide whether the command adds or removes. In "**Hello** ***world***" that is the bold
        // "H": bold goes from both words and the italic on "world" is left.
        e.select(c.select);
        post(e.h.bus, QString::fromLatin1(c.command));
        EXPECT_EQ(e.markdown(), c.expected);
    }
}

// Marks made with the real commands, several on one word, italic right before bold and a link
// on code, are saved and read back by a new editor as they were: every character with its
// marks, and no delimiter shows.
TEST(EditorCommands, MarksMadeTogetherComeBackWhenTheNoteIsOpenedAgain)
{
    FocusedEditor e(QStringLiteral("plain ital bold end and word here and code end"));
    // Selects the part again before each command, so that all of them act on the same characters
    // whatever the previous one did to the selection. The first occurrence counts, so a part must
    // not appear earlier in the text inside another word.
    const auto apply = [&e](const QString &part, std::initializer_list<const char *> commands) {
        for (const char *command : commands) {
            e.select(part);
            post(e.h.bus, QString::fromLatin1(command));
        }
    };
    apply(QStringLiteral("ital"), {"italic"});
    // The space belongs to the selection. The bold run thus begins directly where the italic one
    // ends, and begins with a blank, a place where plain "**" cannot open emphasis in CommonMark.
    apply(QStringLiteral(" bold"), {"bold"});
    apply(QStringLiteral("word"), {"bold", "italic", "strike", "underline", "highlight"});
    apply(QStringLiteral("code"), {"inlineCode"});
    const qsizetype code = e.text().indexOf(QStringLiteral("code"));
    // The range is a start and a length, here the four letters of "code". The target holds a "|",
    // so the saved form of the link must bring back a character that is not a plain letter.
    e.editor->links()->setLink(QStringLiteral("example.com/a|b"), {code, 4});
    const QString saved = e.markdown();

    const MDAttributedString before = e.view().storage().read(0, e.view().storage().length());
    // A second editor with its own harness. Only the Markdown string passes from the first to the
    // second, so whatever the saved text does not express would be missing here.
    FocusedEditor reopened(saved);
    const MDAttributedString after = reopened.view().storage().read(0, reopened.view().storage().length());
    EXPECT_EQ(after.string(), before.string()) << saved.toStdString();
    // The comparison above would also pass if delimiters showed in both editors; this check rules
    // that out.
    EXPECT_FALSE(after.string().contains(u'*') || after.string().contains(u'~') || after.string().contains(u'['));
    const auto marksBefore = fuzz::shownParagraphs(before);
    const auto marksAfter = fuzz::shownParagraphs(after);
    EXPECT_TRUE(marksBefore == marksAfter) << saved.toStdString();
    // Saving the reopened note gives the same Markdown again, so opening and saving does not
    // change a note step by step.
    EXPECT_EQ(reopened.markdown(), saved);
    saveUiShot(reopened.w.window.grab().toImage(), QStringLiteral("editor-marks-reopened.png"));
}

// A line break ends inline code: Return after code at a line's end, then typing, gives plain
// text on the new line, whether the line was the last one or not.
TEST(EditorCommands, ReturnAfterInlineCodeEndsTheCode)
{
    for (const QString &note : {QStringLiteral("say code"), QStringLiteral("say code\n\nlast")}) {
        SCOPED_TRACE(note.toStdString());
        FocusedEditor e(note);
        e.select(QStringLiteral("code"));
        post(e.h.bus, QStringLiteral("inlineCode"));
        // Offset 4 and length 0 set the caret right behind "code", still on the same line, where
        // typing could otherwise go on as code.
        e.select(QStringLiteral("code"), 4, 0);
        QTest::keyClick(&e.view(), Qt::Key_Return);
        QTest::keyClicks(&e.view(), QStringLiteral("next words"));
        // The second Return checks that the code does not come back one line further down.
        QTest::keyClick(&e.view(), Qt::Key_Return);
        QTest::keyClicks(&e.view(), QStringLiteral("more"));
        // The expected text is built from the note: "say code" with "last" below becomes "say
        // `code`", "next words", "more" and "last", each a paragraph of its own.
        EXPECT_EQ(e.markdown(), QString(note).replace(QStringLiteral("code"), QStringLiteral("`code`\n\nnext words\n\nmore")))
            << e.markdown().toStdString();
        // The attributes are checked besides the Markdown, because a code font left on plain text
        // would not have to show in the saved text.
        const MDAttributes next = e.view().storage().attributesAt(e.text().indexOf(QStringLiteral("next")));
        EXPECT_FALSE(next.inlineCode);
        EXPECT_EQ(next.font, MarkdownDocument::blockFont(MDBlockType::body));
    }
}

TEST(EditorCommands, InlineCodeTakesTheLinesSizeLessTwo)
{
    FocusedEditor e(QStringLiteral("## Title"));
    e.select(QStringLiteral("Title"));
    post(e.h.bus, QStringLiteral("inlineCode"));
    const MDAttributes code = e.view().storage().attributesAt(e.text().indexOf(QStringLiteral("Title")));
    // ASSERT and not EXPECT, since the next lines dereference the font and must not run without
    // one.
    ASSERT_TRUE(code.font);
    EXPECT_TRUE(code.font->monospaced);
    EXPECT_EQ(code.font->size, MarkdownDocument::blockFont(MDBlockType::h2).size - 2);
    // The selection is still in place, so the same command now takes the code off. The font has to
    // be the one of h2 again, not a body font and not the size reduced by two.
    post(e.h.bus, QStringLiteral("inlineCode"));
    EXPECT_EQ(e.view().storage().attributesAt(0).font, MarkdownDocument::blockFont(MDBlockType::h2));
    EXPECT_EQ(e.markdown(), QStringLiteral("## Title"));
}

TEST(EditorCommands, WithoutASelectionOnlyWhatIsTypedNextChanges)
{
    FocusedEditor e(QStringLiteral("Hello world"));
    e.select(QStringLiteral("world"), 0, 0);
    // The clock is moved on before the changes are counted, so that work the editor has due within
    // these five seconds does not fall into the comparison below.
    e.h.clock.advance(5000);
    const qsizetype changes = e.h.localChanges.size();
    post(e.h.bus, QStringLiteral("bold"));
    post(e.h.bus, QStringLiteral("inlineCode")); // nothing to mark
    EXPECT_EQ(e.h.localChanges.size(), changes);
    EXPECT_EQ(e.markdown(), QStringLiteral("Hello world"));
    QTest::keyClicks(&e.view(), QStringLiteral("big"));
    // Only the typed "big" is bold; "world" behind the caret stays plain. The word is not code
    // either, so the inlineCode command without a selection neither marked anything nor cleared
    // the bold waiting for the next typing.
    EXPECT_EQ(e.markdown(), QStringLiteral("Hello **big**world"));
}

TEST(EditorCommands, IndentAndOutdentMoveTheItemBetweenDepthsZeroAndThree)
{
    FocusedEditor e(QStringLiteral("- Milk"));
    e.select(QStringLiteral("lk"), 0, 0);
    // Four posts for three possible steps: the item goes from depth 0 to 3 and the fourth indent
    // does nothing. Each depth is written as two spaces, so depth 3 gives six, and one outdent
    // leaves four.
    for (int i = 0; i < 4; ++i) {
        post(e.h.bus, QStringLiteral("indent"));
    }
    EXPECT_EQ(e.markdown(), QStringLiteral("      - Milk"));
    post(e.h.bus, QStringLiteral("outdent"));
    EXPECT_EQ(e.markdown(), QStringLiteral("    - Milk"));
    EXPECT_EQ(e.text().mid(e.view().selectionStart()), QStringLiteral("lk"));
    // Body text has no depth.
    FocusedEditor body(QStringLiteral("Plain"));
    // The new editor has no list item, so the command finds nothing to move and the text stays as
    // it is.
    post(body.h.bus, QStringLiteral("indent"));
    EXPECT_EQ(body.markdown(), QStringLiteral("Plain"));
}

TEST(EditorCommands, NamesThatAreNoCommandChangeNothing)
{
    FocusedEditor e(QStringLiteral("Milk"));
    // Names are compared exactly: a capital letter, a trailing space or an empty name makes no
    // command.
    for (const QString &name : {QStringLiteral("Bold"), QStringLiteral("H1"), QStringLiteral("h1 "), QString()}) {
        post(e.h.bus, name);
    }
    // These two go to the bus directly, past the post() helper, to send what it cannot: a number
    // where the command name belongs, and no payload at all.
    e.h.bus.post(QString::fromLatin1(kEditorCommandNotification), {{QStringLiteral("object"), 1}});
    e.h.bus.post(QString::fromLatin1(kEditorCommandNotification));
    EXPECT_EQ(e.markdown(), QStringLiteral("Milk"));
    // An unchanged text is not enough here; an ignored command must not leave an empty undo step
    // either.
    EXPECT_EQ(e.editor->coordinator()->undoDepth(), 0);
}

// Both editors listen on the same bus and so both hear each post. The active window decides which
// of them acts.
TEST(EditorCommandTarget, OnlyTheFocusedEditorOfTheActiveWindowPerforms)
{
    EditorHarness h;
    EditorWindow first;
    EditorWindow second;
    DocumentEditor &a = first.add(h, QStringLiteral("A"));
    DocumentEditor &b = second.add(h, QStringLiteral("B"));
    first.activate();
    a.textView()->setFocus();
    second.activate();
    b.textView()->setFocus();

    post(h.bus, QStringLiteral("h1"));
    EXPECT_EQ(markdownOf(a), QStringLiteral("A"));
    EXPECT_EQ(markdownOf(b), QStringLiteral("# B"));

    // Only the window changes here, no setFocus() follows. The first window still knows that its
    // editor had the focus, so the bullet goes to A and B keeps its heading.
    first.activate();
    post(h.bus, QStringLiteral("bullet"));
    EXPECT_EQ(markdownOf(a), QStringLiteral("- A"));
    EXPECT_EQ(markdownOf(b), QStringLiteral("# B"));
}

TEST(EditorCommandTarget, TheLastFocusedEditorOfTheWindowPerformsWhenTheRailHasTheFocus)
{
    EditorHarness h;
    EditorWindow w;
    DocumentEditor &a = w.add(h, QStringLiteral("A"));
    DocumentEditor &b = w.add(h, QStringLiteral("B"));
    w.activate();
    a.textView()->setFocus();
    b.textView()->setFocus();
    // The button now has the keyboard focus, so neither editor has it. The command has to go to
    // the one focused last in this window, which is B.
    w.rail->setFocus();
    post(h.bus, QStringLiteral("quote"));
    EXPECT_EQ(markdownOf(a), QStringLiteral("A"));
    EXPECT_EQ(markdownOf(b), QStringLiteral("> B"));
    // The editor that performs takes the focus back.
    EXPECT_TRUE(b.textView()->hasFocus());
}

TEST(EditorCommandTarget, AReadOnlyEditorIgnoresCommandsAndNoOtherTakesThem)
{
    EditorHarness h;
    EditorWindow w;
    DocumentEditor &note = w.add(h, QStringLiteral("Note"));
    DocumentEditor &summary = w.add(h, QStringLiteral("Summary"), false);
    w.activate();
    note.textView()->setFocus();
    // The read-only editor is focused last and is therefore the target. The command ends there: it
    // does not fall back to the editable note next to it.
    summary.textView()->setFocus();
    post(h.bus, QStringLiteral("h2"));
    EXPECT_EQ(markdownOf(note), QStringLiteral("Note"));
    EXPECT_EQ(markdownOf(summary), QStringLiteral("Summary"));

    // Alone in its window a read-only editor still takes nothing.
    EditorWindow alone;
    DocumentEditor &reader = alone.add(h, QStringLiteral("Read"), false);
    alone.activate();
    post(h.bus, QStringLiteral("h2"));
    EXPECT_EQ(markdownOf(reader), QStringLiteral("Read"));
}

TEST(EditorCommandTarget, InsertImageReachesOneEditorOnly)
{
    EditorHarness h;
    EditorWindow first;
    EditorWindow second;
    QStringList dialogs;
    for (DocumentEditor *editor :
         {&first.add(h, QStringLiteral("A")), &first.add(h, QStringLiteral("B")), &second.add(h, QStringLiteral("C"))}) {
        // Stands in for the image dialog and records the text of the editor that was asked, which
        // tells the three editors apart. The editor pointer is captured by value, as the loop
        // variable changes with each round.
        editor->coordinator()->onInsertImage = [&dialogs, editor] { dialogs << markdownOf(*editor); };
    }
    // The second window is activated first and then left, so its editor C has been in an active
    // window but is in an inactive one when the commands come.
    second.activate();
    first.activate();
    first.editors[1]->textView()->setFocus();
    post(h.bus, QStringLiteral("insertImage"));
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("B")});
    // An editor that went takes no more commands; the one editor left in the window does.
    first.editors[1]->dismantle();
    post(h.bus, QStringLiteral("insertImage"));
    EXPECT_EQ(dialogs, (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
}

TEST(EditorFocus, TheTextViewPostsItsFocusChanges)
{
    EditorHarness h;
    EditorWindow w;
    DocumentEditor &editor = w.add(h, QStringLiteral("Text"));
    w.activate();
    QList<QVariant> seen;
    // Connected after the window is activated and before the focus moves, so the list starts with
    // the setFocus() call below. The signal reports posts of different names, hence the filter on
    // the focus notification.
    QObject::connect(&h.bus, &NotificationBus::posted, [&seen](const QString &name, const QVariantMap &info) {
        if (name == QLatin1String(kEditorFocusNotification)) {
            seen << info.value(QStringLiteral("object"));
        }
    });
    editor.textView()->setFocus();
    w.rail->setFocus();
    // The exact list also shows that each of the two moves posted once: true when the view got the
    // focus, false when the button took it.
    EXPECT_EQ(seen, (QList<QVariant>{true, false}));
}

// ---- To-do boxes ------------------------------------------------------------------------------

// The index of the box of the to-do line holding text.
qsizetype boxOf(EditorHarness &h, const QString &text)
{
    const QString all = h.text();
    const qsizetype line = all.lastIndexOf(u'\n', all.indexOf(text)) + 1;
    return line;
}

TEST(TodoToggle, ChecksAtOnceAndMovesAfterTheDelay)
{
    struct Step {
        QString click;
        QString now;   // right after the click
        QString later; // 0.38 s later
    };
    struct Case {
        const char *name;
        QString markdown;
        // The steps run one after the other on the same note, so the second one starts from the
        // later text of the first.
        QList<Step> steps;
    };
    const Case cases[] = {
        {"checked items sink to the top of the checked group",
         QStringLiteral("- [ ] A\n- [ ] B\n- [ ] C\n"),
         {{QStringLiteral("A"), QStringLiteral("- [x] A\n- [ ] B\n- [ ] C\n"), QStringLiteral("- [ ] B\n- [ ] C\n- [x] A\n")},
          {QStringLiteral("B"), QStringLiteral("- [x] B\n- [ ] C\n- [x] A\n"),
           QStringLiteral("- [ ] C\n- [x] B\n- [x] A\n")}}},
        {"an unchecked item rises to the bottom of the unchecked group",
         QStringLiteral("- [ ] A\n- [x] B\n- [x] C\n"),
         {{QStringLiteral("C"), QStringLiteral("- [ ] A\n- [x] B\n- [ ] C\n"), QStringLiteral("- [ ] A\n- [ ] C\n- [x] B\n")}}},
        {"a run of one only flips", QStringLiteral("Intro\n\n- [ ] A\n\nEnd"),
         {{QStringLiteral("A"), QStringLiteral("Intro\n\n- [x] A\n\nEnd"), QStringLiteral("Intro\n\n- [x] A\n\nEnd")}}},
        {"the last unchecked item above the checked ones stays",
         QStringLiteral("- [ ] A\n- [ ] B\n- [x] C"),
         {{QStringLiteral("B"), QStringLiteral("- [ ] A\n- [x] B\n- [x] C"), QStringLiteral("- [ ] A\n- [x] B\n- [x] C")}}},
        {"a run at the very end of the text", QStringLiteral("- [ ] A\n- [ ] B"),
         {{QStringLiteral("A"), QStringLiteral("- [x] A\n- [ ] B"), QStringLiteral("- [ ] B\n- [x] A")}}},
        {"the run ends at other blocks", QStringLiteral("- [ ] A\n- [ ] B\n- bullet"),
         {{QStringLiteral("A"), QStringLiteral("- [x] A\n- [ ] B\n- bullet"), QStringLiteral("- [ ] B\n- [x] A\n- bullet")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorHarness h;
        h.open(c.markdown);
        // Ticking a box swaps one character and moving a line only reorders, so the length must
        // stay the same. A line break lost or doubled would show here, above all when an item
        // moves to a last line without a break behind it.
        const qsizetype length = h.text().size();
        for (const Step &step : c.steps) {
            EXPECT_TRUE(h.coordinator().toggleTodo(boxOf(h, step.click)));
            EXPECT_EQ(h.markdown(), step.now);
            // One millisecond short of the delay the item is still in its old place, and the last
            // millisecond moves it. The two steps pin the delay to its exact value.
            h.clock.advance(DocumentEditorCoordinator::kTodoReorderDelayMs - 1);
            EXPECT_EQ(h.markdown(), step.now);
            h.clock.advance(1);
            EXPECT_EQ(h.markdown(), step.later);
            EXPECT_EQ(h.text().size(), length);
        }
    }
}

TEST(TodoToggle, TheCaretFollowsTheMovedItemAndUndoComesBackInTwoSteps)
{
    EditorHarness h;
    h.open(QStringLiteral("- [ ] Alpha\n- [ ] Beta\n- [ ] Gamma"));
    // The caret stands inside the word "Alpha", so that its index has to change with the line when
    // the item moves below the other two.
    h.placeCaret(h.text().indexOf(QStringLiteral("pha")));
    h.coordinator().toggleTodo(boxOf(h, QStringLiteral("Alpha")));
    h.clock.advance(DocumentEditorCoordinator::kTodoReorderDelayMs);
    EXPECT_EQ(h.text().mid(h.view().selectionStart(), 3), QStringLiteral("pha"));

    EXPECT_EQ(h.markdown(), QStringLiteral("- [ ] Beta\n- [ ] Gamma\n- [x] Alpha"));

    // A caret elsewhere keeps its index.
    h.placeCaret(h.text().indexOf(QStringLiteral("lpha")));
    // Beta and Gamma change places before the caret, and together they are as long as before. The
    // same index therefore still points at "lpha".
    const qsizetype caret = h.view().selectionStart();
    h.coordinator().toggleTodo(boxOf(h, QStringLiteral("Beta")));
    h.clock.advance(DocumentEditorCoordinator::kTodoReorderDelayMs);
    EXPECT_EQ(h.markdown(), QStringLiteral("- [ ] Gamma\n- [x] Beta\n- [x] Alpha"));
    EXPECT_EQ(h.view().selectionStart(), caret);

    // Undo brings back the order first, then the box.
    h.undo();
    EXPECT_EQ(h.markdown(), QStringLiteral("- [x] Beta\n- [ ] Gamma\n- [x] Alpha"));
    h.undo();
    EXPECT_EQ(h.markdown(), QStringLiteral("- [ ] Beta\n- [ ] Gamma\n- [x] Alpha"));
}

TEST(TodoToggle, ALineDeletedBeforeTheDelayIsNotMoved)
{
    EditorHarness h;
    h.open(QStringLiteral("- [ ] A\n- [ ] B\n- [ ] C"));
    h.coordinator().toggleTodo(boxOf(h, QStringLiteral("A")));
    // The toggled line goes; a new one is typed in its place.
    h.placeCaret(0, h.text().indexOf(QStringLiteral("B")) - 2);
    h.key(Qt::Key_Backspace);
    // Puts new text at the very start, where the toggled line was. A move that remembered nothing
    // but the position would now take this line.
    h.view().proposeEdit({.start = 0, .length = 0, .replacement = QStringLiteral("Z")});
    // Read after both edits, so a difference later on can only come from the pending move.
    const QString before = h.markdown();
    h.clock.advance(DocumentEditorCoordinator::kTodoReorderDelayMs);
    EXPECT_EQ(h.markdown(), before);
}

// Sends a real mouse click through the view, whereas the tests above call toggleTodo() directly.
// The same click goes to an editable and to a read-only note.
TEST(TodoToggle, AClickOnTheBoxTogglesOnlyInAnEditableNote)
{
    for (const bool editable : {true, false}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        EditorHarness h;
        DocumentEditor::Inputs in = h.inputs(QStringLiteral("- [ ] Milk\n- [ ] Eggs"));
        in.editable = editable;
        h.open(std::move(in));
        h.editor->show();
        QTextCursor box(h.view().document());
        box.setPosition(int(boxOf(h, QStringLiteral("Milk"))));
        // cursorRect() gives the narrow caret rectangle at the left edge of the box character;
        // four pixels to the right lie on the box itself.
        const QPoint at = h.view().cursorRect(box).center() + QPoint(4, 0);
        // The click goes to the viewport because that is the widget that gets the mouse events of
        // a text edit, and cursorRect() uses its coordinates too.
        QTest::mouseClick(h.view().viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(h.markdown(), editable ? QStringLiteral("- [x] Milk\n- [ ] Eggs") : QStringLiteral("- [ ] Milk\n- [ ] Eggs"));
        if (editable) {
            saveUiShot(h.editor->grab().toImage(), QStringLiteral("todo-checked-before-reorder.png"));
        }
        // Clicks on text are no box clicks.
        EXPECT_FALSE(h.coordinator().toggleTodo(h.text().indexOf(QStringLiteral("Eggs"))));
        // In the read-only note nothing was toggled, so no move is waiting and the text is still
        // the same after the delay.
        h.clock.advance(DocumentEditorCoordinator::kTodoReorderDelayMs);
        EXPECT_EQ(h.markdown(), editable ? QStringLiteral("- [ ] Eggs\n- [x] Milk") : QStringLiteral("- [ ] Milk\n- [ ] Eggs"));
        if (editable) {
            saveUiShot(h.editor->grab().toImage(), QStringLiteral("todo-after-reorder.png"));
        }
    }
}

TEST(TodoToggle, AnIndentedItemKeepsItsDepth)
{
    EditorHarness h;
    h.open(QStringLiteral("- [ ] A\n  - [ ] B"));
    // A copy of the paragraph style from before the toggle, compared with the one afterwards. It
    // also covers layout values that the two leading spaces in the Markdown do not tell.
    const MDParagraphStyle style = h.view().storage().attributesAt(boxOf(h, QStringLiteral("B"))).paragraphStyle.value();
    h.coordinator().toggleTodo(boxOf(h, QStringLiteral("B")));
    EXPECT_EQ(h.markdown(), QStringLiteral("- [ ] A\n  - [x] B"));
    EXPECT_EQ(h.view().storage().attributesAt(boxOf(h, QStringLiteral("B"))).paragraphStyle.value(), style);
}

} // namespace
} // namespace quillary::test
