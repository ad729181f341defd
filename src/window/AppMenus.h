#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace quillary {

class FindController;
class AppModel;
class Updater;
class NotificationBus;

// Every item the application adds to the window's menu bar. An item that needs a signed-in
// account is greyed out in any other phase; "Find Next" and "Find Previous" follow the find bar
// and "Check for Updates…" the updater. Enabled states follow those values as they change.
class AppMenus : public QObject {
    Q_OBJECT
public:
    AppMenus(QMenuBar *bar, AppModel *model, Updater &updater, FindController &find, NotificationBus &bus);

    // The item with this exact text, for tests; null when there is none.
    QAction *action(const QString &text) const { return m_actions.value(text); }
    QMenu *formatMenu() const { return m_format; }

    // The Format menu's command names, in menu order (the editor's raw names).
    static QStringList formatCommands();

    // What "Quit" does: asks every window of the application to close, modal ones first, and
    // stops at one that refuses. A web page's window shown inside another window is asked
    // nothing: it goes with the window that shows it (as a child window it would refuse, and
    // QApplication::closeAllWindows() then stops, leaving the application open).
    static bool closeAllWindows();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void giveBackKeyboardAfterEscape(QMenuBar *bar);
    QAction *add(QMenu *menu, const QString &text, const QString &shortcut);
    void addFormatMenu(QMenuBar *bar);
    void refresh();
    // Undo, Redo, Cut, Copy, Paste and Select All act on the focused text field or editor and
    // are greyed when it cannot take them; they follow the focus and the field's changes.
    void addTextItems(QMenu *edit);
    void followFocus(QWidget *focused);
    void refreshTextItems();

    QPointer<QMenuBar> m_bar;
    QPointer<AppModel> m_model;
    Updater &m_updater;
    FindController &m_find;
    NotificationBus &m_bus;
    QMenu *m_format = nullptr;
    QHash<QString, QAction *> m_actions;
    QList<QAction *> m_signedInOnly;
    QPointer<QWidget> m_textTarget;
    QList<QMetaObject::Connection> m_textWatch;
    // A menu of the bar is closing (until the next turn of the event loop).
    bool m_menuClosing = false;
};

// Posts "quillary.mac.editor.command" with the command name as its object, whether or not an
// editor is open to take it.
void postEditorCommand(NotificationBus &bus, const QString &command);

} // namespace quillary
