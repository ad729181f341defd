#include "guide/Updater.h"

namespace quillary {

Updater::Updater(QObject *parent)
    : QObject(parent)
{
}

Updater &Updater::shared()
{
    static Updater *updater = new Updater();
    return *updater;
}

void Updater::checkForUpdates()
{
    if (!m_canCheck) {
        return;
    }
}

void Updater::setCanCheck(bool on)
{
    if (m_canCheck == on) {
        return;
    }
    m_canCheck = on;
    Q_EMIT canCheckChanged(on);
}

} // namespace quillary
