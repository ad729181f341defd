#pragma once

#include <QObject>

namespace quillary {

// Tells when the machine is about to sleep or the screen locks or blanks: logind's
// PrepareForSleep on the system bus and the screensaver's ActiveChanged on the session bus.
// Without a bus, or without those services, it never fires.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    explicit SleepWatcher(QObject *parent = nullptr);
    void start();

Q_SIGNALS:
    void goingToSleep();

private Q_SLOTS:
    void onPrepareForSleep(bool starting);
    void onScreenSaverActive(bool active);
};

} // namespace quillary
