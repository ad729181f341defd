#pragma once

#include <QObject>

namespace quillary {

class NotificationBus;

// The one find-in-page state of the window. Searching inside a note belongs to the editor,
// which is not part of the window yet: with no searchable text on screen, opening the find
// bar hands the keyboard to the library search instead, and the bar never opens.
class MacFind : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
public:
    explicit MacFind(NotificationBus &bus, QObject *parent = nullptr);

    static MacFind &shared();

    bool isOpen() const { return m_isOpen; }

    // Posts "quillary.mac.search.focus" while nothing on screen can be searched.
    void open();
    // Moves the current match by +1 or -1; nothing while the bar is closed.
    void step(int by);
    // Safe when the bar is closed.
    void close();

Q_SIGNALS:
    void isOpenChanged(bool isOpen);

private:
    NotificationBus &m_bus;
    bool m_isOpen = false;
};

} // namespace quillary
