#include "app/ModelFixture.h"

#include "app/model/FindController.h"
#include "app/model/WindowCommands.h"
#include "window/AppMenus.h"
#include "window/MainWindow.h"
#include "guide/Updater.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "platform/Clock.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

namespace quillary::test {
namespace {

using Phase = AppModel::Phase;

class AppMenusTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        model = makeModel();
        find = std::make_unique<FindController>(m_bus);
        menus = new AppMenus(&bar, model.get(), updater, *find, m_bus);
    }

    bool enabled(const char *text)
    {
        QAction *item = menus->action(QString::fromUtf8(text));
        EXPECT_NE(item, nullptr) << text;
        return item && item->isEnabled();
    }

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
    const struct {
        Phase phase;
        bool enabled;
    } cases[] = {{Phase::booting, false}, {Phase::signedOut, false}, {Phase::signedIn, true}, {Phase::signedOut, false}};
    for (const auto &c : cases) {
        model->setPhase(c.phase);
        for (const char *text : signedInOnly) {
            EXPECT_EQ(enabled(text), c.enabled) << text << " in phase " << int(c.phase);
        }
        // The find bar is closed, so stepping through matches is never offered; formatting always is.
        EXPECT_FALSE(enabled("Find Next"));
        EXPECT_FALSE(enabled("Find Previous"));
        EXPECT_TRUE(enabled("Bold"));
        EXPECT_TRUE(enabled("Insert Image…"));
        EXPECT_FALSE(enabled("Check for Updates…"));
    }
}

TEST_F(AppMenusTest, FormatItemsAlwaysPostTheirCommandName)
{
    const QStringList expected{"bold", "italic", "underline", "highlight", "strike", "inlineCode", "link", "h1", "h2",
                               "h3", "bullet", "numbered", "todo", "quote", "indent", "outdent", "insertImage"};
    EXPECT_EQ(AppMenus::formatCommands(), expected);

    // Menu order with dividers after Link…, Subheading, Quote and Outdent.
    QStringList shown;
    for (QAction *item : menus->formatMenu()->actions()) {
        shown << (item->isSeparator() ? QStringLiteral("-") : item->text());
    }
    EXPECT_EQ(shown, (QStringList{"Bold", "Italic", "Underline", "Highlight", "Strikethrough", "Inline Code", "Link…", "-",
                                  "Title", "Heading", "Subheading", "-", "Bulleted List", "Numbered List", "Checklist",
                                  "Quote", "-", "Indent", "Outdent", "-", "Insert Image…"}));

    QSignalSpy posted(&m_bus, &NotificationBus::posted);
    model->setPhase(Phase::booting);
    for (QAction *item : menus->formatMenu()->actions()) {
        if (!item->isSeparator()) {
            item->trigger();
        }
    }
    QStringList commands;
    for (const QList<QVariant> &post : posted) {
        EXPECT_EQ(post.at(0).toString(), QString::fromLatin1(WindowCommands::kEditorCommand));
        commands << WindowCommands::textObject(post.at(1).toMap()).value_or(QString());
    }
    EXPECT_EQ(commands, expected);
}

TEST_F(AppMenusTest, AFormatItemReformatsTheFocusedEditorOfTheActiveWindow)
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
    menus->action(QStringLiteral("Title"))->trigger();
    EXPECT_EQ(editor.coordinator()->markdown(), QStringLiteral("# Milk"));
    menus->action(QStringLiteral("Checklist"))->trigger();
    EXPECT_EQ(editor.coordinator()->markdown(), QStringLiteral("- [ ] Milk"));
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
        {"Highlight", "Ctrl+Shift+H"}, {"Indent", "Ctrl+]"},                {"Quote", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(menus->action(QString::fromUtf8(c.text))->shortcut(), QKeySequence(QString::fromLatin1(c.keys))) << c.text;
    }
}

TEST_F(AppMenusTest, ItemsPostCommandsAndNavigate)
{
    model->setPhase(Phase::signedIn);
    model->navigate(AppModel::Destination::library);
    QSignalSpy posted(&m_bus, &NotificationBus::posted);

    menus->action(QStringLiteral("Save Something…"))->trigger();
    EXPECT_EQ(model->destination(), AppModel::Destination::home);
    const std::pair<const char *, AppModel::Destination> pages[] = {
        {"Library", AppModel::Destination::library},
        {"Quillary", AppModel::Destination::chat},
        {"Map", AppModel::Destination::map},
        {"Home", AppModel::Destination::home},
    };
    for (const auto &[text, destination] : pages) {
        menus->action(QString::fromLatin1(text))->trigger();
        EXPECT_EQ(model->destination(), destination) << text;
    }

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

TEST_F(AppMenusTest, TheWindowCannotBeMadeSmallerThanItsMinimum)
{
    MainWindow window(model.get(), m_bus);
    window.resize(400, 300);
    EXPECT_EQ(window.minimumSize(), QSize(980, 640));
    EXPECT_GE(window.width(), 980);
    EXPECT_GE(window.height(), 640);
}

} // namespace
} // namespace quillary::test
