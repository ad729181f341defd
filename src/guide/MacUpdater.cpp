/*
 * Keeps one flag telling whether update checks are allowed and signals when it changes.
 */
#include "guide/MacUpdater.h"

namespace quillary {

MacUpdater::MacUpdater(QObject *parent)
    : QObject(parent)
{
}

MacUpdater &MacUpdater::shared()
{
    // Never deleted, so no destructor runs at exit.
    static MacUpdater *updater = new MacUpdater();
    return *updater;
}

void MacUpdater::checkForUpdates()
{
    if (!m_canCheck) {
        return;
    }
}

void MacUpdater::setCanCheck(bool on)
{
    if (m_canCheck == on) {
        return;
    }
    m_canCheck = on;
    Q_EMIT canCheckChanged(on);
}

} // namespace quillary
