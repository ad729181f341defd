/*
 * Builds the window's menu bar and keeps its items enabled or greyed as the application changes.
 * The constructor adds the menus, partly from static tables, wires the items to their actions and
 * then computes the first states. From there two separate paths run: refresh() handles what hangs
 * on the sign-in phase, a sheet, the find bar or the updater, while followFocus() records the
 * focused widget and refreshTextItems() greys the text items to suit it. Both paths look items up
 * in m_actions by visible text, so that text is a key as well as a label.
 */
#include "AppMenus.h"

#include "app/model/FindController.h"
#include "app/model/AppModel.h"
#include "app/model/WindowCommands.h"
#include "app/ui/SheetLayer.h"
#include "guide/Updater.h"
#include "markdown/DocumentEditorCommand.h"
#include "editor/EditorTextView.h"
#include "item/TranscriptBlocksView.h"
#include "markdown/ScrolledPieceColumn.h"
#include "platform/NotificationBus.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QTextEdit>
#include <QWindow>

namespace quillary {
namespace {

// The menu's tasks are not kept: a second press starts a second one, and a model gone in
// the meantime ends them quietly.
QCoro::Task<void> createNoteTask(QPointer<AppModel> model)
{
    // QCoro runs a task's body straight away, up to its first suspension, so this check and the
    // navigation happen inside the menu's own call. The model is not touched again after the
    // await.
    if (!model) {
        co_return;
    }
    // The new note opens on the library's item page, from whichever page asked for it.
    model->navigation().navigate(AppModel::Destination::library);
    QCoro::Task<void> creating = model->actions().createNote();
    co_await std::move(creating);
}


// The returned task is dropped at once; with QCoro that does not cancel the coroutine, which holds
// its own copy of the pointer and runs on to its end.
void startCreateNote(QPointer<AppModel> model)
{
    createNoteTask(std::move(model));
}

// Starts both tasks without awaiting either, so neither waits for the other. Both task objects go
// out of scope at once, which leaves the work running.
void startReload(QPointer<AppModel> model)
{
    if (model) {
        QCoro::Task<void> reloading = model->library().reloadQuietly();
        // The account too: what the service gives it (the agent, say) may have changed.
        QCoro::Task<void> account = model->sessionFlow().refreshUsage();
    }
}

// One row of the Format menu. The text is read as UTF-8, because some labels hold an ellipsis
// character; the command is plain Latin-1.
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

enum class TextStep { undo, redo, cut, copy, paste, selectAll };

// One row of the Edit menu's text items. A null text marks a divider, and the step of such a row
// is never read.
struct TextItem {
    const char *text;
    const char *shortcut;
    TextStep step;
};

// Row order is menu order. The text also serves as the key by which refreshTextItems() finds the
// action again.
constexpr TextItem kTextItems[] = {
    {"Undo", "Ctrl+Z", TextStep::undo},
    {"Redo", "Ctrl+Shift+Z", TextStep::redo},
    {nullptr, nullptr, TextStep::undo},
    {"Cut", "Ctrl+X", TextStep::cut},
    {"Copy", "Ctrl+C", TextStep::copy},
    {"Paste", "Ctrl+V", TextStep::paste},
    {"Select All", "Ctrl+A", TextStep::selectAll},
};

// The clipboard may hand back no data object at all, which counts as having no text.
bool clipboardHasText()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

// What a plain or rich text widget can take; the note editor keeps its own history.
template <typename Edit>
bool textWidgetCan(const Edit *edit, TextStep step, bool undoAvailable, bool redoAvailable)
{
    // Undo and redo availability come in as arguments because the note editor answers through its
    // own hooks and the other widgets through their document.
    const bool editable = !edit->isReadOnly();
    const bool selected = edit->textCursor().hasSelection();
    switch (step) {
    case TextStep::undo:
        return editable && undoAvailable;
    case TextStep::redo:
        return editable && redoAvailable;
    case TextStep::cut:
        return editable && selected;
    case TextStep::copy:
        return selected;
    case TextStep::paste:
        return editable && edit->canPaste();
    case TextStep::selectAll:
        return !edit->document()->isEmpty();
    }
    return false;
}

// A read-only text selected as a whole across its pieces (a long page's column, a transcript):
// it copies and selects all, nothing more.
bool readOnlyTextCan(bool selected, bool anyText, TextStep step)
{
    switch (step) {
    case TextStep::copy:
        return selected;
    case TextStep::selectAll:
        return anyText;
    default:
        return false;
    }
}

// Decides whether a step makes sense for this widget at this moment; it both greys the items and
// guards menuTextAct(). A null widget fails each cast and ends at the final false, so with nothing
// focused all the text items are grey.
bool menuTextCan(QWidget *widget, TextStep step)
{
    if (auto *column = qobject_cast<ScrolledPieceColumn *>(widget)) {
        return readOnlyTextCan(column->hasSelection(), column->pieceCount() > 0, step);
    }
    if (auto *transcript = qobject_cast<TranscriptBlocksView *>(widget)) {
        return readOnlyTextCan(transcript->hasSelection(), transcript->rows()->rowCount() > 0, step);
    }
    if (auto *line = qobject_cast<QLineEdit *>(widget)) {
        const bool editable = !line->isReadOnly();
        // A password's text never leaves its field.
        const bool shown = line->echoMode() == QLineEdit::Normal;
        // For example, a password field with selected text refuses Cut and Copy but still takes
        // Paste and Select All, since neither of those carries its text out.
        switch (step) {
        case TextStep::undo:
            return editable && line->isUndoAvailable();
        case TextStep::redo:
            return editable && line->isRedoAvailable();
        case TextStep::cut:
            return editable && shown && line->hasSelectedText();
        case TextStep::copy:
            return shown && line->hasSelectedText();
        case TextStep::paste:
            return editable && clipboardHasText();
        case TextStep::selectAll:
            return !line->text().isEmpty();
        }
        return false;
    }
    // This test must come before the QTextEdit one: the note editor is a QTextEdit too, and would
    // otherwise be judged by its document's undo state. A hook that is not set counts as nothing
    // to undo or redo.
    if (auto *editor = qobject_cast<EditorTextView *>(widget)) {
        return textWidgetCan(editor, step, editor->canUndo && editor->canUndo(), editor->canRedo && editor->canRedo());
    }
    if (auto *text = qobject_cast<QTextEdit *>(widget)) {
        return textWidgetCan(text, step, text->document()->isUndoAvailable(), text->document()->isRedoAvailable());
    }
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
        return textWidgetCan(plain, step, plain->document()->isUndoAvailable(), plain->document()->isRedoAvailable());
    }
    return false;
}

// A template because QLineEdit, QTextEdit and QPlainTextEdit share these method names but no base
// class that declares them.
template <typename Edit>
void textWidgetAct(Edit *edit, TextStep step)
{
    switch (step) {
    case TextStep::undo:
        edit->undo();
        return;
    case TextStep::redo:
        edit->redo();
        return;
    case TextStep::cut:
        edit->cut();
        return;
    case TextStep::copy:
        edit->copy();
        return;
    case TextStep::paste:
        edit->paste();
        return;
    case TextStep::selectAll:
        edit->selectAll();
        return;
    }
}

// Runs a step on the widget, trying the casts so that the note editor is again met before the
// plain QTextEdit it derives from.
void menuTextAct(QWidget *widget, TextStep step)
{
    // Asked again at the moment of acting, since the widget may have changed after the items were
    // last refreshed. The branches below lean on it: for the two read-only views just Copy and
    // Select All get past here, so their else can only mean Select All.
    if (!menuTextCan(widget, step)) {
        return;
    }
    if (auto *column = qobject_cast<ScrolledPieceColumn *>(widget)) {
        if (step == TextStep::copy) {
            column->copy();
        } else {
            column->selectAll();
        }
    } else if (auto *transcript = qobject_cast<TranscriptBlocksView *>(widget)) {
        if (step == TextStep::copy) {
            transcript->copy();
        } else {
            transcript->selectAll();
        }
    } else if (auto *editor = qobject_cast<EditorTextView *>(widget)) {
        // Every change to a note goes through its editor's own history and rules.
        if (step == TextStep::undo) {
            editor->onUndo();
        } else if (step == TextStep::redo) {
            editor->onRedo();
        } else if (step == TextStep::cut) {
            editor->cutSelection();
        } else if (step == TextStep::paste) {
            editor->pasteClipboard();
        } else {
            // Copy and Select All are what is left here. They change nothing in the note, so the
            // ordinary QTextEdit calls serve.
            textWidgetAct(static_cast<QTextEdit *>(editor), step);
        }
    } else if (auto *line = qobject_cast<QLineEdit *>(widget)) {
        textWidgetAct(line, step);
    } else if (auto *text = qobject_cast<QTextEdit *>(widget)) {
        textWidgetAct(text, step);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
        textWidgetAct(plain, step);
    }
}

} // namespace

void postEditorCommand(NotificationBus &bus, const QString &command)
{
    WindowCommands::post(bus, WindowCommands::kEditorCommand, command);
}

// Reads the same table that builds the menu, leaving out the dividers, so the names and the menu
// cannot drift apart.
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

// The order matters at the end: refresh() reads m_format and looks up items by text, so it may be
// connected and called only after all the menus exist. The model must not be null here, as its
// session is connected below; later uses go through a QPointer and allow for its loss. The menu
// bar is the parent and so deletes this object.
AppMenus::AppMenus(QMenuBar *bar, AppModel *model, Updater &updater, FindController &find, NotificationBus &bus)
    : QObject(bar)
    , m_bar(bar)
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
    // Quitting ends whatever sheet is up, as it ends the pages.
    quit->setProperty(SheetLayer::kWorksOverSheets, true);
    // The handler uses nothing of this object, so the application itself serves as the
    // connection's context.
    connect(quit, &QAction::triggered, qApp, [] { closeAllWindows(); });
    // Quit is left out, so it can be used in any phase. The Edit and View menus add their own
    // items to this list further down.
    m_signedInOnly = {newNote, saveSomething, reload, import};

    QMenu *edit = bar->addMenu(tr("&Edit"));
    addTextItems(edit);
    edit->addSeparator();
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
    // The order gives the shortcuts: Home gets Ctrl+1, Library Ctrl+2, Quillary Ctrl+3 and Map
    // Ctrl+4. A page inserted in the middle shifts the keys of those after it.
    const std::pair<const char *, AppModel::Destination> pages[] = {
        {"Home", AppModel::Destination::home},
        {"Library", AppModel::Destination::library},
        {"Quillary", AppModel::Destination::chat},
        {"Map", AppModel::Destination::map},
    };
    int key = 1;
    for (const auto &[text, destination] : pages) {
        QAction *page = add(view, QString::fromLatin1(text), QStringLiteral("Ctrl+%1").arg(key++));
        // The destination is copied into the lambda by name, as a structured binding cannot be
        // captured directly before C++20, and the loop's own variable is gone when the item is
        // triggered.
        connect(page, &QAction::triggered, this, [this, destination = destination] {
            if (m_model) {
                m_model->navigation().navigate(destination);
            }
        });
        m_signedInOnly.append(page);
    }

    QMenu *help = bar->addMenu(tr("&Help"));
    QAction *updates = add(help, QStringLiteral("Check for Updates…"), QString());
    // Its answer comes in a window of its own.
    updates->setProperty(SheetLayer::kWorksOverSheets, true);
    connect(updates, &QAction::triggered, this, [this] { m_updater.checkForUpdates(); });

    // Each of these signals leads to the same full recomputation, so it does not matter in which
    // order they arrive.
    connect(&model->session(), &SessionState::phaseChanged, this, &AppMenus::refresh);
    connect(&SheetLayer::watch(), &SheetWatch::changed, this, &AppMenus::refresh);
    connect(&updater, &Updater::canCheckChanged, this, &AppMenus::refresh);
    connect(&find, &FindController::isOpenChanged, this, &AppMenus::refresh);
    giveBackKeyboardAfterEscape(bar);
    refresh();
}

void AppMenus::giveBackKeyboardAfterEscape(QMenuBar *bar)
{
    // Qt leaves the menu bar holding the keyboard (its title lit) after Escape closes one of its
    // menus; here Escape ends the visit to the menus, and the control that had the keyboard
    // before takes it back, with the text items that follow it.
    for (QAction *entry : bar->actions()) {
        // Covers the menus present at this call, which is why it comes after the last one has been
        // added.
        if (QMenu *menu = entry->menu()) {
            connect(menu, &QMenu::aboutToHide, this, [this] {
                // The flag lasts until the zero timer fires on the next turn of the event loop. A
                // focus change that reaches the bar before then is taken as a result of the menu
                // closing.
                m_menuClosing = true;
                QTimer::singleShot(0, this, [this] { m_menuClosing = false; });
            });
        }
    }
    bar->installEventFilter(this);
}

// Watches the menu bar for the focus it receives as one of its menus closes. Events are never
// swallowed: the bar handles each as usual, and the correction follows later.
bool AppMenus::eventFilter(QObject *watched, QEvent *event)
{
    // Both tests are needed. The reason alone would also match a user entering the bar with Alt,
    // and the flag alone would match focus that came some other way.
    if (event->type() == QEvent::FocusIn && m_menuClosing
        && static_cast<QFocusEvent *>(event)->reason() == Qt::MenuBarFocusReason) {
        QPointer<QMenuBar> bar = qobject_cast<QMenuBar *>(watched);
        // After the menu bar has finished taking the keyboard: its own Escape gives it back.
        QTimer::singleShot(0, this, [bar] {
            // Checked again because things may have moved on by now: going from one menu to its
            // neighbour also closes a menu, but then another popup is open and the bar must keep
            // the keyboard.
            if (bar && bar->hasFocus() && !QApplication::activePopupWidget()) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // Delivered before the call returns, so an event on the stack is enough.
                QCoreApplication::sendEvent(bar, &escape);
            }
        });
    }
    return QObject::eventFilter(watched, event);
}

// Asks one window at a time and looks afresh after each answer. With three windows of which the
// second refuses, the first is closed, the result is false and the third is never asked. With no
// visible window it returns true.
bool AppMenus::closeAllWindows()
{
    // Holds each window already asked, so none is asked twice and the loop comes to an end even if
    // one stays visible. The pointers are only compared, never followed, because a closed window
    // may be deleted.
    QList<QWindow *> asked;
    const auto next = [&asked]() -> QWindow * {
        // A modal widget comes first, as it blocks the windows behind it. One without a native
        // window, or already asked, is passed over in favour of the top-level list.
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible() && modal->windowHandle()
            && !asked.contains(modal->windowHandle())) {
            return modal->windowHandle();
        }
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && !asked.contains(window)) {
                return window;
            }
        }
        return nullptr;
    };
    // A window that closes may hide, show or delete others: the list is read again each time.
    while (QWindow *window = next()) {
        asked.append(window);
        const QPointer<QWindow> guard(window);
        // A refusal counts only if the window still exists and is visible; one that was deleted or
        // hidden while closing is treated as closed.
        if (!window->close() && guard && guard->isVisible()) {
            return false;
        }
    }
    return true;
}

// Creates an item and registers it under its text. Texts must be unique across all menus: a second
// item with the same text would take over the entry, and lookups would no longer reach the first.
QAction *AppMenus::add(QMenu *menu, const QString &text, const QString &shortcut)
{
    QAction *item = menu->addAction(text);
    if (!shortcut.isEmpty()) {
        // Portable text reads the shortcut the same way in any language the desktop uses.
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
        // A command the editor does not recognise still gets its item, just without a shortcut.
        QAction *format = add(m_format, QString::fromUtf8(item.text), known ? editorCommandShortcut(*known) : QString());
        connect(format, &QAction::triggered, this, [this, command] { postEditorCommand(m_bus, command); });
    }
}

void AppMenus::addTextItems(QMenu *edit)
{
    for (const TextItem &item : kTextItems) {
        if (!item.text) {
            edit->addSeparator();
            continue;
        }
        QAction *action = add(edit, QString::fromLatin1(item.text), QString::fromLatin1(item.shortcut));
        // They act on the field that has the keyboard, which may be a sheet's.
        action->setProperty(SheetLayer::kWorksOverSheets, true);
        connect(action, &QAction::triggered, this, [this, step = item.step] {
            // The widget focused at this moment wins; the one last followed stands in when there
            // is none. If that is gone too, the pointer is null and menuTextAct() does nothing.
            QWidget *target = QApplication::focusWidget();
            menuTextAct(target ? target : m_textTarget.data(), step);
            // The step itself may change what is possible next: a paste, say, gives Undo something
            // to take back.
            refreshTextItems();
        });
    }
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { followFocus(now); });
    // Paste depends on the clipboard as well as the field, so a copy made elsewhere must update it
    // without any change of focus.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &AppMenus::refreshTextItems);
    // Recomputed as the menu opens, which also picks up changes that no watched signal reports,
    // such as a field turned read-only.
    connect(edit, &QMenu::aboutToShow, this, [this] { followFocus(QApplication::focusWidget()); });
    // Must follow the loop, since it ends in refreshTextItems(), which expects all the text items
    // to be registered.
    followFocus(QApplication::focusWidget());
}

// Moves the watch to a newly focused widget. Old connections go first; otherwise each visit to a
// field would add another set and refresh the items several times per change. Disconnecting from a
// widget already deleted does no harm.
void AppMenus::followFocus(QWidget *focused)
{
    for (const QMetaObject::Connection &watch : std::as_const(m_textWatch)) {
        disconnect(watch);
    }
    m_textWatch.clear();
    m_textTarget = focused;
    const auto refresh = [this] { refreshTextItems(); };
    if (auto *line = qobject_cast<QLineEdit *>(focused)) {
        m_textWatch << connect(line, &QLineEdit::textChanged, this, refresh)
                    << connect(line, &QLineEdit::selectionChanged, this, refresh);
    } else if (auto *text = qobject_cast<QTextEdit *>(focused)) {
        // The note editor is covered here as well, being a QTextEdit.
        m_textWatch << connect(text, &QTextEdit::textChanged, this, refresh)
                    << connect(text, &QTextEdit::selectionChanged, this, refresh)
                    << connect(text, &QTextEdit::undoAvailable, this, refresh)
                    << connect(text, &QTextEdit::redoAvailable, this, refresh);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(focused)) {
        m_textWatch << connect(plain, &QPlainTextEdit::textChanged, this, refresh)
                    << connect(plain, &QPlainTextEdit::selectionChanged, this, refresh)
                    << connect(plain, &QPlainTextEdit::undoAvailable, this, refresh)
                    << connect(plain, &QPlainTextEdit::redoAvailable, this, refresh);
    } else if (auto *column = qobject_cast<ScrolledPieceColumn *>(focused)) {
        m_textWatch << connect(column, &ScrolledPieceColumn::selectionChanged, this, refresh);
    } else if (auto *transcript = qobject_cast<TranscriptBlocksView *>(focused)) {
        // Select All depends on there being rows, so the row model is watched along with the
        // selection.
        m_textWatch << connect(transcript, &TranscriptBlocksView::selectionChanged, this, refresh)
                    << connect(transcript->rows(), &QAbstractItemModel::modelReset, this, refresh)
                    << connect(transcript->rows(), &QAbstractItemModel::rowsInserted, this, refresh);
    }
    // Runs for other widgets and for null too, which is what greys the items when focus leaves a
    // text.
    refreshTextItems();
}

// These items are left alone by refresh(), so neither the sign-in phase nor a sheet greys them;
// the target widget alone decides.
void AppMenus::refreshTextItems()
{
    for (const TextItem &item : kTextItems) {
        if (item.text) {
            m_actions.value(QString::fromLatin1(item.text))->setEnabled(menuTextCan(m_textTarget.data(), item.step));
        }
    }
}

// Recomputes from current values and keeps nothing between calls, so it can be called at any time
// once the menus are built.
void AppMenus::refresh()
{
    // A sheet holds the window: an item that would act behind it is greyed, so that a click
    // on it does what its shortcut does there, nothing (those that act over a sheet stay).
    const bool held = m_bar && SheetLayer::holding(m_bar->window());
    // With a sheet up and a signed-in user, New Note gives true && (false || false) and is greyed,
    // while Check for Updates carries the property and follows the updater alone. An item without
    // the property reads as false.
    const auto allow = [held](QAction *item, bool enabled) {
        item->setEnabled(enabled && (!held || item->property(SheetLayer::kWorksOverSheets).toBool()));
    };
    // A model that is gone counts as signed out.
    const bool signedIn = m_model && m_model->session().phase() == AppModel::Phase::signedIn;
    for (QAction *item : std::as_const(m_signedInOnly)) {
        allow(item, signedIn);
    }
    // Format items ignore the sign-in phase and whether an editor is open; only a sheet greys
    // them.
    for (QAction *format : m_format->actions()) {
        if (!format->isSeparator()) {
            allow(format, true);
        }
    }
    // The texts must match those given to add() exactly: a lookup that misses yields null, which
    // allow() would dereference.
    allow(m_actions.value(QStringLiteral("Find Next")), m_find.isOpen());
    allow(m_actions.value(QStringLiteral("Find Previous")), m_find.isOpen());
    allow(m_actions.value(QStringLiteral("Check for Updates…")), m_updater.canCheck());
}

} // namespace quillary
