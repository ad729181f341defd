/*
 * Merges D-Bus notices of suspend and of screen locking or blanking into one goingToSleep()
 * signal. Nothing is subscribed until start() is called, and each bus is used only if connected.
 * Locking followed by suspend can emit the signal twice, so receivers must tolerate repeats.
 */
#include "SleepWatcher.h"

#include <QDBusConnection>

namespace quillary {

SleepWatcher::SleepWatcher(QObject *parent)
    : QObject(parent)
{
}

void SleepWatcher::start()
{
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(onPrepareForSleep(bool)));
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        // Desktops publish the screensaver under either name; both report locking and blanking.
        session.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                        QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaverActive(bool)));
        session.connect(QString(), QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
                        QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaverActive(bool)));
    }
}

// logind sends true before suspending and false after resuming; only the former is passed on.
void SleepWatcher::onPrepareForSleep(bool starting)
{
    if (starting) {
        Q_EMIT goingToSleep();
    }
}

void SleepWatcher::onScreenSaverActive(bool active)
{
    // Unlocking reports false and is dropped, so no signal marks the return.
    if (active) {
        Q_EMIT goingToSleep();
    }
}

} // namespace quillary
