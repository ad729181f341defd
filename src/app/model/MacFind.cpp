/*
 * Turns a find request into a keyboard focus request for the library search, posted on the bus.
 */
#include "app/model/MacFind.h"

#include "app/model/WindowCommands.h"
#include "platform/NotificationBus.h"

namespace quillary {

MacFind::MacFind(NotificationBus &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

MacFind &MacFind::shared()
{
    static MacFind *find = new MacFind(NotificationBus::shared());
    return *find;
}

void MacFind::open()
{
    WindowCommands::post(m_bus, WindowCommands::kSearchFocus);
}

void MacFind::step(int by)
{
    Q_UNUSED(by);
}

void MacFind::close()
{
    // A repeated close stays silent, so isOpenChanged(false) marks a real change.
    if (!m_isOpen) {
        return;
    }
    m_isOpen = false;
    Q_EMIT isOpenChanged(false);
}

} // namespace quillary
