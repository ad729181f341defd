#pragma once

#include "UpdaterBackend.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace quillary {

class Clock;

// The application's one wrapper of its updater backend: whether a check can start now
// (canCheck), the user-started check (the Help menu, settings and the update banner call it)
// and a silent probe that tells the release-notes panel the version of an available update.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
public:
    // How long a probe waits for the backend's answer before it gives up with none.
    static constexpr qint64 kProbeExpiryMs = 20000;

    // Without a backend a check can never start.
    explicit Updater(UpdaterBackend *backend = nullptr, Clock *clock = nullptr, QObject *parent = nullptr);

    // The process's updater: the feed backend of this build, whose user-started check shows
    // the update dialog.
    static Updater &shared();

    UpdaterBackend *backend() const { return m_backend; }

    // True while a user-started update check may run.
    bool canCheck() const { return m_canCheck; }
    // A user-started check; does nothing while canCheck() is false.
    void checkForUpdates();

    // The display version of an available update, or none. Callers that ask while a probe
    // runs share its answer; a backend that does not answer within 20 s gives none.
    QCoro::Task<std::optional<QString>> probeForUpdate();

Q_SIGNALS:
    void canCheckChanged(bool canCheck);
    // Internal: the running probe was answered.
    void probeAnswered();

protected:
    void setCanCheck(bool on);

private:
    void beginProbe();
    void expireProbe(int attempt);
    void finishCycle(UpdateCycleKind kind);
    void resumeProbe(std::optional<QString> version);

    QPointer<UpdaterBackend> m_backend;
    Clock *m_clock;
    bool m_canCheck = false;
    // The probe: whether one runs, whether it still waits, the version found in the current
    // cycle, and the attempt number that keeps an old expiry from ending a newer probe.
    bool m_probeRunning = false;
    bool m_waiting = false;
    std::optional<QString> m_found;
    std::optional<QString> m_probeResult;
    int m_attempt = 0;
};

} // namespace quillary
