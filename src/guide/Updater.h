#pragma once

#include "UpdaterBackend.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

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

    // Answers a probe that still waits with none, so no caller stays suspended.
    ~Updater() override;

    // The display version of an available update, or none. Callers that ask while a probe
    // runs share its answer; a backend that does not answer within 20 s gives none, and so
    // does an updater destroyed before the answer came.
    QCoro::Task<std::optional<QString>> probeForUpdate();

Q_SIGNALS:
    void canCheckChanged(bool canCheck);

protected:
    void setCanCheck(bool on);

private:
    // One probe and the callers that wait for it. Each caller keeps the probe alive, so its
    // answer is read there even when the updater is already gone.
    struct Probe {
        bool answered = false;
        std::optional<QString> result;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct ProbeWait {
        std::shared_ptr<Probe> probe;
        bool await_ready() const noexcept { return probe->answered; }
        void await_suspend(std::coroutine_handle<> handle) { probe->waiters.push_back(handle); }
        std::optional<QString> await_resume() const { return probe->result; }
    };
    static QCoro::Task<std::optional<QString>> awaitProbe(std::shared_ptr<Probe> probe);
    void expireProbe(const std::weak_ptr<Probe> &probe);
    void finishCycle(UpdateCycleKind kind);
    void resumeProbe(std::optional<QString> version);

    QPointer<UpdaterBackend> m_backend;
    Clock *m_clock;
    bool m_canCheck = false;
    // The probe that waits for the backend, and the version found in the current cycle.
    std::shared_ptr<Probe> m_probe;
    std::optional<QString> m_found;
};

} // namespace quillary
