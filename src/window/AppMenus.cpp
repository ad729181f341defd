#include "AppMenus.h"

#include "app/model/FindController.h"
#include "app/model/AppModel.h"
#include "app/model/WindowCommands.h"
#include "guide/Updater.h"
#include "markdown/DocumentEditorCommand.h"
#include "platform/NotificationBus.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace quillary {
namespace {

// The menu's tasks are not kept: a second press starts a second one, and a model gone in
// the meantime ends them quietly.
QCoro::Task<void> createNoteTask(QPointer<AppModel> model)
{
    if (!model) {
        co_return;
    }
    QCoro::Task<void> creating = model->actions().createNote();
    co_await std::move(creating);
}


void startCreateNote(QPointer<AppModel> model)
{
    createNoteTask(std::move(model));
}

void startReload(QPointer<AppModel> model)
{
    if (model) {
        QCoro::Task<void> reloading = model->library().reloadQuietly();
    }
}

struct FormatItem {
    const char *text;
    const char *command; // null: a divider
};

// The shortcuts are the editor's (editorCommandShortcut), which leaves them to this menu.
constexpr FormatItem kFormatItems[] = {
    {"Bold", "bold"},
    {"Italic", "italic"},
    {"Underline", "underline"},
    {"Highlight", "highlight"},
    {"Strikethrough", "strike"},
    {"Inline Code", "inlineCode"},
    {"Link…", "link"},
    {nullptr, nullptr},
    {"Title", "h1"},
    {"Heading", "h2"},
    {"Subheading", "h3"},
    {nullptr, nullptr},
    {"Bulleted List", "bullet"},
    {"Numbered List", "numbered"},
    {"Checklist", "todo"},
    {"Quote", "quote"},
    {nullptr, nullptr},
    {"Indent", "indent"},
    {"Outdent", "outdent"},
    {nullptr, nullptr},
    {"Insert Image…", "insertImage"},
};

} // namespace

void postEditorCommand(NotificationBus &bus, const QString &command)
{
    WindowCommands::post(bus, WindowCommands::kEditorCommand, command);
}

QStringList AppMenus::formatCommands()
{
    QStringList names;
    for (const FormatItem &item : kFormatItems) {
        if (item.command) {
            names.append(QString::fromLatin1(item.command));
        }
    }
    return names;
}

AppMenus::AppMenus(QMenuBar *bar, AppModel *model, Updater &updater, FindController &find, NotificationBus &bus)
    : QObject(bar)
    , m_model(model)
    , m_updater(updater)
    , m_find(find)
    , m_bus(bus)
{
    // Linux places: quitting under File, settings (preferences) under Edit, updates under Help.
    QMenu *file = bar->addMenu(tr("&File"));
    QAction *newNote = add(file, QStringLiteral("New Note"), QStringLiteral("Ctrl+N"));
    connect(newNote, &QAction::triggered, this, [this] { startCreateNote(m_model); });
    QAction *saveSomething = add(file, QStringLiteral("Save Something…"), QStringLiteral("Ctrl+Shift+S"));
    connect(saveSomething, &QAction::triggered, this, [this] {
        if (m_model) {
            m_model->navigation().navigate(AppModel::Destination::home);
        }
    });
    QAction *reload = add(file, QStringLiteral("Reload"), QStringLiteral("Ctrl+R"));
    connect(reload, &QAction::triggered, this, [this] { startReload(m_model); });
    file->addSeparator();
    QAction *import = add(file, QStringLiteral("Import from Apple Notes…"), QStringLiteral("Ctrl+Shift+I"));
    connect(import, &QAction::triggered, this, [this] { WindowCommands::post(m_bus, WindowCommands::kImport); });
    file->addSeparator();
    QAction *quit = file->addAction(tr("Quit Quillary"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);
    m_signedInOnly = {newNote, saveSomething, reload, import};

    QMenu *edit = bar->addMenu(tr("&Edit"));
    QAction *findAction = add(edit, QStringLiteral("Find…"), QStringLiteral("Ctrl+F"));
    connect(findAction, &QAction::triggered, this, [this] { m_find.open(); });
    QAction *findNext = add(edit, QStringLiteral("Find Next"), QStringLiteral("Ctrl+G"));
    connect(findNext, &QAction::triggered, this, [this] { m_find.step(1); });
    QAction *findPrevious = add(edit, QStringLiteral("Find Previous"), QStringLiteral("Ctrl+Shift+G"));
    connect(findPrevious, &QAction::triggered, this, [this] { m_find.step(-1); });
    QAction *searchLibrary = add(edit, QStringLiteral("Search Library"), QStringLiteral("Ctrl+Shift+F"));
    connect(searchLibrary, &QAction::triggered, this, [this] { WindowCommands::post(m_bus, WindowCommands::kSearchFocus); });
    edit->addSeparator();
    QAction *settings = add(edit, QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, [this] { WindowCommands::post(m_bus, WindowCommands::kSettings); });
    m_signedInOnly += {findAction, searchLibrary, settings};

    addFormatMenu(bar);

    QMenu *view = bar->addMenu(tr("&View"));
    const std::pair<const char *, AppModel::Destination> pages[] = {
        {"Home", AppModel::Destination::home},
        {"Library", AppModel::Destination::library},
        {"Quillary", AppModel::Destination::chat},
        {"Map", AppModel::Destination::map},
    };
    int key = 1;
    for (const auto &[text, destination] : pages) {
        QAction *page = add(view, QString::fromLatin1(text), QStringLiteral("Ctrl+%1").arg(key++));
        connect(page, &QAction::triggered, this, [this, destination = destination] {
            if (m_model) {
                m_model->navigation().navigate(destination);
            }
        });
        m_signedInOnly.append(page);
    }

    QMenu *help = bar->addMenu(tr("&Help"));
    QAction *updates = add(help, QStringLiteral("Check for Updates…"), QString());
    connect(updates, &QAction::triggered, this, [this] { m_updater.checkForUpdates(); });

    connect(&model->session(), &SessionState::phaseChanged, this, &AppMenus::refresh);
    connect(&updater, &Updater::canCheckChanged, this, &AppMenus::refresh);
    connect(&find, &FindController::isOpenChanged, this, &AppMenus::refresh);
    refresh();
}

QAction *AppMenus::add(QMenu *menu, const QString &text, const QString &shortcut)
{
    QAction *item = menu->addAction(text);
    if (!shortcut.isEmpty()) {
        item->setShortcut(QKeySequence(shortcut, QKeySequence::PortableText));
    }
    m_actions.insert(text, item);
    return item;
}

void AppMenus::addFormatMenu(QMenuBar *bar)
{
    m_format = bar->addMenu(QStringLiteral("Format"));
    for (const FormatItem &item : kFormatItems) {
        if (!item.command) {
            m_format->addSeparator();
            continue;
        }
        const QString command = QString::fromLatin1(item.command);
        const std::optional<DocumentEditorCommand> known = editorCommandFromRaw(command);
        QAction *format = add(m_format, QString::fromUtf8(item.text), known ? editorCommandShortcut(*known) : QString());
        connect(format, &QAction::triggered, this, [this, command] { postEditorCommand(m_bus, command); });
    }
}

void AppMenus::refresh()
{
    const bool signedIn = m_model && m_model->session().phase() == AppModel::Phase::signedIn;
    for (QAction *item : std::as_const(m_signedInOnly)) {
        item->setEnabled(signedIn);
    }
    m_actions.value(QStringLiteral("Find Next"))->setEnabled(m_find.isOpen());
    m_actions.value(QStringLiteral("Find Previous"))->setEnabled(m_find.isOpen());
    m_actions.value(QStringLiteral("Check for Updates…"))->setEnabled(m_updater.canCheck());
}

} // namespace quillary
