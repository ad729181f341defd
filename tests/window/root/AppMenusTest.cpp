/*
 * Drives the application's menus against a model, a bus and a development service, and checks
 * which items are offered and what each one sets off. The fixture builds one set of menus over a
 * bar that belongs to no window, and the tests then change the phase, the focus or the service and
 * read the actions back. Two paths out of an item are covered: a command posted on the shared bus,
 * which a focused editor picks up, and a direct change to the model or the focused text field. The
 * focus tests make their window active and focus a widget before reading an action, because the
 * Edit items answer for whatever has the keyboard at that moment.
 */
#include "app/ModelFixture.h"

#include "app/model/FindController.h"
#include "app/model/WindowCommands.h"
#include "agent/BotThreadModel.h"
#include "chat/ChatClient.h"
#include "chat/ChatDetail.h"
#include "chat/ItemChatPanelHost.h"
#include "chat/ChatModel.h"
#include "window/AppMenus.h"
#include "window/BotChat.h"
#include "window/ChatFrame.h"
#include "window/MainWindow.h"
#include "support/OwnXServer.h"
#include "guide/Updater.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "platform/Clock.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

namespace quillary::test {
namespace {

using Phase = AppModel::Phase;

// The menus hold on to the model, the updater, the find controller and the bus given to them here,
// so a test changes those objects and looks the action up again by its label.
class AppMenusTest : public ModelTest {
protected:
    // The order matters: the base fixture comes first because the model and the bus come from it,
    // and the model and the find controller must exist before the menus are handed them.
    void SetUp() override
    {
        ModelTest::SetUp();
        model = makeModel();
        find = std::make_unique<FindController>(m_bus);
        menus = new AppMenus(&bar, model.get(), updater, *find, m_bus);
    }

    // Looks an item up by its visible label, read as UTF-8 because labels such as "Find…" are not
    // plain ASCII. A label that matches nothing is reported as a failure and counts as disabled,
    // so the calling loop goes on to the next label.
    bool enabled(const char *text)
    {
        QAction *item = menus->action(QString::fromUtf8(text));
        EXPECT_NE(item, nullptr) << text;
        return item && item->isEnabled();
    }

    // Declared before the model and the find controller, so it is destroyed after them.
    QMenuBar bar;
    Updater updater;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<FindController> find;
    AppMenus *menus = nullptr;
};

TEST_F(AppMenusTest, ItemsThatNeedAnAccountFollowThePhase)
{
    const char *signedInOnly[] = {"New Note", "Save Something…", "Reload", "Import from Apple Notes…", "Find…",
                                  "Search Library", "Settings…", "Home", "Library", "Quillary", "Map"};
    // Signed out comes twice on purpose: the last round shows that the items go grey again after a
    // sign-in, not only that they start out grey.
    const struct {
        Phase phase;
        bool enabled;
    } cases[] = {{Phase::booting, false}, {Phase::signedOut, false}, {Phase::signedIn, true}, {Phase::signedOut, false}};
    for (const auto &c : cases) {
        model->session().setPhase(c.phase);
        for (const char *text : signedInOnly) {
            EXPECT_EQ(enabled(text), c.enabled) << text << " in phase " << int(c.phase);
        }
        // The find bar is closed, so stepping through matches is never offered; formatting always is.
        EXPECT_FALSE(enabled("Find Next"));
        EXPECT_FALSE(enabled("Find Previous"));
        EXPECT_TRUE(enabled("Bold"));
        EXPECT_TRUE(enabled("Insert Image…"));
        // This item does not follow the phase: with the fixture's plain updater it stays grey even
        // when signed in.
        EXPECT_FALSE(enabled("Check for Updates…"));
    }
}

TEST_F(AppMenusTest, ReloadReadsTheAccountSoTheChatPageFollowsTheAgentSwitch)
{
    signInDemo();
    model->session().setPhase(Phase::signedIn);
    // The account is fetched and set before the frame is built, so that the frame starts on the
    // agent's side and the first round below is a real change.
    model->session().setAccount(runTask(client().fetchUsage(false)));
    ChatClient chatClient(client());
    ChatModel chat(chatClient, m_clock);
    BotThreadModel bot(BotThreadModel::Scope::library());
    ChatFrame frame(&chat, &bot, model.get());
    ASSERT_NE(frame.findChild<BotChat *>(), nullptr) << "the demo account has the agent";
    // A factory of factories: given a name, it returns a function that builds a blank widget
    // carrying that name. The panel host gets one for the chat and one for the agent, so its
    // choice can be checked without building either real panel. Only the pointer to the name is
    // captured, which holds because the names are string literals.
    const auto face = [](const char *name) {
        return [name](const QString &, AppModel *, QWidget *parent) {
            auto *widget = new QWidget(parent);
            widget->setObjectName(QString::fromLatin1(name));
            return widget;
        };
    };
    ItemChatPanelHost beside(QStringLiteral("item"), model.get(), face("chat"), face("agent"));
    ASSERT_TRUE(beside.showsAgent());

    // Off comes first because the agent starts on. With the order reversed the first wait would be
    // met at once and prove nothing.
    for (const bool on : {false, true}) {
        // This changes only the service's side. The model learns of it when Reload reads the
        // account again, which is why the next step waits.
        service().state().agents.set(demoId(), on);
        menus->action(QStringLiteral("Reload"))->trigger();
        EXPECT_TRUE(waitUntil([&] { return model->session().botAvailable() == on; })) << on;
        // Exactly one of the two pages may exist in the frame. A page that was merely hidden would
        // still be found as a child, so this also checks that the old one has left the frame.
        EXPECT_EQ(frame.findChild<BotChat *>() != nullptr, on);
        EXPECT_EQ(frame.findChild<ChatDetail *>() != nullptr, !on);
        EXPECT_EQ(beside.showsAgent(), on) << "the item's panel";
    }
}

TEST_F(AppMenusTest, FormatItemsAlwaysPostTheirCommandName)
{
    // Seventeen commands in menu order. The same list is compared with the posts below, so moving
    // a menu item without moving its command fails here.
    const QStringList expected{"bold", "italic", "underline", "highlight", "strike", "inlineCode", "link", "h1", "h2",
                               "h3", "bullet", "numbered", "todo", "quote", "indent", "outdent", "insertImage"};
    EXPECT_EQ(AppMenus::formatCommands(), expected);

    // Menu order with dividers after Link…, Subheading, Quote and Outdent.
    QStringList shown;
    // Dividers become "-", so one comparison covers the labels, their order and the grouping: 17
    // items and 4 dividers.
    for (QAction *item : menus->formatMenu()->actions()) {
        shown << (item->isSeparator() ? QStringLiteral("-") : item->text());
    }
    EXPECT_EQ(shown, (QStringList{"Bold", "Italic", "Underline", "Highlight", "Strikethrough", "Inline Code", "Link…", "-",
                                  "Title", "Heading", "Subheading", "-", "Bulleted List", "Numbered List", "Checklist",
                                  "Quote", "-", "Indent", "Outdent", "-", "Insert Image…"}));

    QSignalSpy posted(&m_bus, &NotificationBus::posted);
    // Booting is a phase without an account; the items must post all the same. The spy is already
    // listening, so a post caused by the phase change itself would also show up in the count.
    model->session().setPhase(Phase::booting);
    for (QAction *item : menus->formatMenu()->actions()) {
        if (!item->isSeparator()) {
            item->trigger();
        }
    }
    QStringList commands;
    for (const QList<QVariant> &post : posted) {
        EXPECT_EQ(post.at(0).toString(), QString::fromLatin1(WindowCommands::kEditorCommand));
        // A post without a command name adds an empty entry, so it shows up in the comparison
        // below instead of stopping the loop.
        commands << WindowCommands::textObject(post.at(1).toMap()).value_or(QString());
    }
    EXPECT_EQ(commands, expected);
}

TEST_F(AppMenusTest, AFormatItemReformatsTheFocusedEditorOfTheActiveWindow)
{
    // The clock is handed over by address, so it is declared before the editor and outlives it.
    ManualClock clock;
    DocumentEditor::Inputs in;
    in.initial = QStringLiteral("Milk");
    in.onSave = [](const QString &) {};
    in.onFlush = [](const QString &, bool) {};
    DocumentEditor::Services services;
    services.clock = &clock;
    // The editor listens on the same bus the menus post to; that shared bus is the only link
    // between the two in this test.
    services.bus = &m_bus;
    services.store = std::shared_ptr<EditorDocumentStore>();
    auto images = std::make_shared<NoteImageSource>();
    images->apiBaseURL = [] { return QUrl(QStringLiteral("http://127.0.0.1:9")); };
    images->bus = &m_bus;
    services.images = images;
    // The inputs are moved in, so they must be filled completely before this line and not be read
    // after it.
    DocumentEditor editor(std::move(in), nullptr, services);
    editor.show();
    // Both steps are needed: the window is made active, then its text view takes the focus, so
    // that this editor is the one the command is meant for.
    QApplication::setActiveWindow(&editor);
    editor.textView()->setFocus();
    menus->action(QStringLiteral("Title"))->trigger();
    EXPECT_EQ(editor.coordinator()->markdown(), QStringLiteral("# Milk"));
    // The block's kind is replaced, not stacked: "Milk" becomes "# Milk", then "- [ ] Milk" and
    // not "- [ ] # Milk".
    menus->action(QStringLiteral("Checklist"))->trigger();
    EXPECT_EQ(editor.coordinator()->markdown(), QStringLiteral("- [ ] Milk"));
}

TEST_F(AppMenusTest, TextItemsActOnTheFocusedFieldAndAreGreyedWhenItCannot)
{
    const QStringList items{"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"};
    QStringList editMenu;
    // The Edit menu is the second entry of the bar. Only its first eight entries are compared, six
    // items and two dividers, so what follows them is free to change.
    for (QAction *item : bar.actions().at(1)->menu()->actions()) {
        editMenu << (item->isSeparator() ? QStringLiteral("-") : item->text());
    }
    EXPECT_EQ(editMenu.mid(0, 8), (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All", "-"}));
    // Reads the state afresh on each call and keeps the order of the list above, so that results
    // can be compared as whole lists.
    const auto offered = [&] {
        QStringList on;
        for (const QString &text : items) {
            if (menus->action(text)->isEnabled()) {
                on << text;
            }
        }
        return on;
    };

    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *reader = new QTextEdit(&window);
    reader->setPlainText(QStringLiteral("Read only"));
    reader->setReadOnly(true);
    auto *button = new QPushButton(QStringLiteral("Button"), &window);
    column->addWidget(field);
    column->addWidget(reader);
    column->addWidget(button);
    window.show();
    QApplication::setActiveWindow(&window);
    // Whether Paste is offered depends on the clipboard, which outlives a single test, so it is
    // emptied before the first check.
    QGuiApplication::clipboard()->clear();

    field->setFocus();
    EXPECT_EQ(offered(), QStringList()) << "an empty field with nothing to paste";
    QTest::keyClicks(field, QStringLiteral("Milk"));
    // Typing gives Undo something to take back and Select All something to select. Cut and Copy
    // stay grey because nothing is selected yet.
    EXPECT_EQ(offered(), (QStringList{"Undo", "Select All"}));
    menus->action(QStringLiteral("Select All"))->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("Milk"));
    EXPECT_EQ(offered(), (QStringList{"Undo", "Cut", "Copy", "Select All"}));
    menus->action(QStringLiteral("Cut"))->trigger();
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Milk"));
    // The cut leaves the field empty, so Select All goes grey with Cut and Copy, while Paste
    // appears because the clipboard now holds "Milk".
    EXPECT_EQ(offered(), (QStringList{"Undo", "Paste"}));
    menus->action(QStringLiteral("Paste"))->trigger();
    menus->action(QStringLiteral("Paste"))->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("MilkMilk"));
    // Each paste is a step of its own: one Undo takes "MilkMilk" back to "Milk", and Redo restores
    // the second paste.
    menus->action(QStringLiteral("Undo"))->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("Milk"));
    EXPECT_TRUE(menus->action(QStringLiteral("Redo"))->isEnabled());
    menus->action(QStringLiteral("Redo"))->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("MilkMilk"));

    // Read-only text can be selected and copied, nothing else.
    reader->setFocus();
    // The clipboard still holds "Milk", yet Paste is grey because this text cannot be changed.
    EXPECT_EQ(offered(), (QStringList{"Select All"}));
    menus->action(QStringLiteral("Select All"))->trigger();
    EXPECT_EQ(offered(), (QStringList{"Copy", "Select All"}));
    menus->action(QStringLiteral("Copy"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Read only"));

    // Away from text every item is greyed.
    button->setFocus();
    // The clipboard has text and the field has its history, but neither counts once the focus is
    // on a widget without text.
    EXPECT_EQ(offered(), QStringList());
}

TEST_F(AppMenusTest, TextItemsGoThroughTheNoteEditorsOwnHistory)
{
    ManualClock clock;
    DocumentEditor::Inputs in;
    in.initial = QStringLiteral("Milk");
    in.onSave = [](const QString &) {};
    in.onFlush = [](const QString &, bool) {};
    DocumentEditor::Services services;
    services.clock = &clock;
    services.bus = &m_bus;
    services.store = std::shared_ptr<EditorDocumentStore>();
    auto images = std::make_shared<NoteImageSource>();
    images->apiBaseURL = [] { return QUrl(QStringLiteral("http://127.0.0.1:9")); };
    images->bus = &m_bus;
    services.images = images;
    DocumentEditor editor(std::move(in), nullptr, services);
    editor.show();
    QApplication::setActiveWindow(&editor);
    editor.textView()->setFocus();
    // Emptied so that the text found on the clipboard after the cut can only have come from this
    // editor.
    QGuiApplication::clipboard()->clear();
    // The text the editor was opened with is not an edit, so there is nothing to undo.
    EXPECT_FALSE(menus->action(QStringLiteral("Undo"))->isEnabled()) << "nothing typed yet";
    EXPECT_FALSE(menus->action(QStringLiteral("Cut"))->isEnabled());

    menus->action(QStringLiteral("Select All"))->trigger();
    // Triggering a disabled action does nothing, so each step first insists that its item is
    // offered; otherwise the failure would appear later, as wrong text.
    ASSERT_TRUE(menus->action(QStringLiteral("Cut"))->isEnabled());
    menus->action(QStringLiteral("Cut"))->trigger();
    EXPECT_EQ(editor.coordinator()->markdown(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Milk"));
    ASSERT_TRUE(menus->action(QStringLiteral("Undo"))->isEnabled());
    menus->action(QStringLiteral("Undo"))->trigger();
    EXPECT_EQ(editor.coordinator()->markdown(), QStringLiteral("Milk"));
    ASSERT_TRUE(menus->action(QStringLiteral("Redo"))->isEnabled());
    menus->action(QStringLiteral("Redo"))->trigger();
    EXPECT_EQ(editor.coordinator()->markdown(), QString());
    // Undo and Redo moved the text back and forth but left the clipboard alone, so the cut "Milk"
    // can still be pasted.
    ASSERT_TRUE(menus->action(QStringLiteral("Paste"))->isEnabled());
    menus->action(QStringLiteral("Paste"))->trigger();
    EXPECT_EQ(editor.coordinator()->markdown(), QStringLiteral("Milk"));
}

TEST_F(AppMenusTest, ShortcutsUseCtrlForCommandAndAltForOption)
{
    const struct {
        const char *text;
        const char *keys;
    } cases[] = {
        {"New Note", "Ctrl+N"},       {"Save Something…", "Ctrl+Shift+S"}, {"Reload", "Ctrl+R"},
        {"Import from Apple Notes…", "Ctrl+Shift+I"}, {"Find…", "Ctrl+F"}, {"Find Next", "Ctrl+G"},
        {"Find Previous", "Ctrl+Shift+G"}, {"Search Library", "Ctrl+Shift+F"}, {"Settings…", "Ctrl+,"},
        {"Home", "Ctrl+1"},           {"Map", "Ctrl+4"},                   {"Title", "Ctrl+Alt+1"},
        {"Undo", "Ctrl+Z"},           {"Redo", "Ctrl+Shift+Z"},            {"Cut", "Ctrl+X"},
        {"Copy", "Ctrl+C"},           {"Paste", "Ctrl+V"},                 {"Select All", "Ctrl+A"},
        {"Highlight", "Ctrl+Shift+H"}, {"Indent", "Ctrl+]"},                {"Quote", ""},
    };
    for (const auto &c : cases) {
        // Key sequences are compared, not their spelling. Labels are read as UTF-8 because of the
        // "…", while the key names are plain ASCII.
        EXPECT_EQ(menus->action(QString::fromUtf8(c.text))->shortcut(), QKeySequence(QString::fromLatin1(c.keys))) << c.text;
    }
}

TEST_F(AppMenusTest, ItemsPostCommandsAndNavigate)
{
    model->session().setPhase(Phase::signedIn);
    // Starts away from the home page, so that arriving there must be the work of Save Something….
    model->navigation().navigate(AppModel::Destination::library);
    QSignalSpy posted(&m_bus, &NotificationBus::posted);

    menus->action(QStringLiteral("Save Something…"))->trigger();
    EXPECT_EQ(model->navigation().destination(), AppModel::Destination::home);
    // Each page differs from the one before it, home to library to chat to map and back to home,
    // so no check passes because the page was already open.
    const std::pair<const char *, AppModel::Destination> pages[] = {
        {"Library", AppModel::Destination::library},
        {"Quillary", AppModel::Destination::chat},
        {"Map", AppModel::Destination::map},
        {"Home", AppModel::Destination::home},
    };
    for (const auto &[text, destination] : pages) {
        menus->action(QString::fromLatin1(text))->trigger();
        EXPECT_EQ(model->navigation().destination(), destination) << text;
    }

    // Drops what the steps above posted, so that the list below begins with the import command.
    posted.clear();
    menus->action(QStringLiteral("Import from Apple Notes…"))->trigger();
    menus->action(QStringLiteral("Search Library"))->trigger();
    menus->action(QStringLiteral("Settings…"))->trigger();
    // Nothing on screen can be searched yet, so Find… hands the keyboard to the library search.
    menus->action(QStringLiteral("Find…"))->trigger();
    QStringList names;
    for (const QList<QVariant> &post : posted) {
        names << post.at(0).toString();
        EXPECT_FALSE(WindowCommands::textObject(post.at(1).toMap()).has_value());
    }
    EXPECT_EQ(names, (QStringList{WindowCommands::kImport, WindowCommands::kSearchFocus, WindowCommands::kSettings,
                                  WindowCommands::kSearchFocus}));
}

// Escape closes a menu of the bar and ends the visit to the menus: the text that had the
// keyboard has it again (Ctrl+A selects in it, the Edit menu follows it), and the bar keeps
// none of it.
TEST_F(AppMenusTest, EscapeOutOfAMenuGivesTheKeyboardBackToTheText)
{
    // Menus are windows of their own: they open, take and give back the keyboard as an X server
    // has them do.
    if (!inOwnXServer()) {
        // The string is this test's full name as gtest writes it, so it must change whenever the
        // suite or the test is renamed.
        runOnOwnXServer("AppMenusTest.EscapeOutOfAMenuGivesTheKeyboardBackToTheText");
        return;
    }
    QMainWindow window;
    // A second set of menus on the window's own bar, since the fixture's bar is in no window and
    // could not take the keyboard or give it back.
    auto *windowMenus = new AppMenus(window.menuBar(), model.get(), updater, *find, m_bus);
    auto *text = new QTextEdit(&window);
    text->setPlainText(QStringLiteral("Some words"));
    window.setCentralWidget(text);
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    text->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == text; }));
    // The Edit menu first, then the first menu of the bar. The second round starts from the state
    // the first one left, so a visit that kept the keyboard would show there too.
    for (const int entry : {1, 0}) {
        SCOPED_TRACE(entry);
        QAction *title = window.menuBar()->actions().at(entry);
        window.menuBar()->setActiveAction(title);
        ASSERT_TRUE(waitUntil([&] { return title->menu()->isVisible(); }));
        QTest::keyClick(title->menu(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !title->menu()->isVisible(); }));
        // The focus may come back some time after the menu has gone, so it is waited for
        // separately.
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == text; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
            << window.isActiveWindow();
        EXPECT_FALSE(window.menuBar()->hasFocus());
        EXPECT_TRUE(windowMenus->action(QStringLiteral("Select All"))->isEnabled());
    }
    // Sent to whichever widget has the focus rather than to the text by name, so the selection
    // below proves where keys really go.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("Some words"));
}

TEST_F(AppMenusTest, TheWindowCannotBeMadeSmallerThanItsMinimum)
{
    MainWindow window(model.get(), m_bus);
    // Asks for less than the minimum on both sides; Qt holds a resize to the widget's minimum
    // size, so 400 by 300 ends at 980 by 640 or more.
    window.resize(400, 300);
    EXPECT_EQ(window.minimumSize(), QSize(980, 640));
    EXPECT_GE(window.width(), 980);
    EXPECT_GE(window.height(), 640);
}

} // namespace
} // namespace quillary::test
