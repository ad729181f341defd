#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QWidget;

namespace quillary {

class AppModel;

// Words typed right after New Note (Ctrl+N, then typing at once) arrive while the note's page
// is still being made, when the window may have no editor to take them, and were lost. From
// the moment a new note is asked for until its editor takes the keyboard, the typing keys the
// window gets are held, then handed to that editor in order. Anything else that ends the wait
// (another item chosen, a click, a few seconds without the editor) hands them to whatever has
// the keyboard then, as if they had just been typed. Shortcuts are never held.
class TypedAheadKeys : public QObject {
    Q_OBJECT
public:
    TypedAheadKeys(QWidget *window, AppModel *model);
    ~TypedAheadKeys() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arm(const QString &noteId);
    // The editor made for the new note, once it has the window's keyboard.
    [[nodiscard]] bool isNewEditor(QWidget *widget) const;
    [[nodiscard]] bool inWindow(QObject *object) const;
    void handOnIfReady();
    // Hands the held keys to the window's focus widget (none: they are dropped) and stops.
    void finish();

    QPointer<QWidget> m_window;
    QPointer<AppModel> m_model;
    std::optional<QString> m_noteId;
    // What had the keyboard when the note was asked for: never the new note's editor.
    QPointer<QWidget> m_before;
    std::vector<std::unique_ptr<QKeyEvent>> m_held;
    QTimer m_bound;
};

} // namespace quillary
