/*
 * Puts one shared front on an updater backend and turns its signals into an awaitable answer. A
 * backend cycle reports a found version first and its end second; m_found carries the version
 * between the two, and finishCycle() hands it to the waiting probe. At most one probe waits at a
 * time, and its callers are resumed together by resumeProbe(), whether through an answer, the
 * expiry or the updater's destruction.
 */
#include "guide/Updater.h"

#include "guide/UpdateCheckDialog.h"
#include "api/CookieJar.h"
#include "platform/Clock.h"


namespace quillary {

Updater::Updater(UpdaterBackend *backend, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_clock(clock)
{
    if (!m_backend) {
        return;
    }
    // The signal connected next reports only changes, so the starting value has to be read here.
    m_canCheck = m_backend->canCheckForUpdates();
    connect(m_backend, &UpdaterBackend::canCheckForUpdatesChanged, this, &Updater::setCanCheck);
    connect(m_backend, &UpdaterBackend::foundValidUpdate, this, [this](const QString &version) { m_found = version; });
    connect(m_backend, &UpdaterBackend::didFinishUpdateCycle, this,
            [this](UpdateCycleKind kind, const QString &) { finishCycle(kind); });
    // Nothing here installs or relaunches, so no window has to be readied for a relaunch.
}

Updater &Updater::shared()
{
    // Built on first use and not deleted. The dialog is attached before the updater is returned,
    // so it is in place for the first user-started check.
    static Updater *updater = [] {
        auto *backend = new FeedUpdaterBackend(FeedUpdaterBackend::processSettings(), &sharedNetworkAccessManager());
        UpdateCheckDialog::attach(backend);
        return new Updater(backend);
    }();
    return *updater;
}

void Updater::checkForUpdates()
{
    if (!m_canCheck || !m_backend) {
        return;
    }
    m_backend->checkForUpdates();
}

void Updater::setCanCheck(bool on)
{
    if (m_canCheck == on) {
        return;
    }
    m_canCheck = on;
    Q_EMIT canCheckChanged(on);
}

Updater::~Updater()
{
    if (m_probe) {
        resumeProbe(std::nullopt);
    }
}

QCoro::Task<std::optional<QString>> Updater::probeForUpdate()
{
    if (m_probe) {
        return awaitProbe(m_probe);
    }
    // The probe made here is already answered, so awaitProbe() returns none without suspending and
    // m_probe stays free.
    if (!m_backend || !m_backend->canCheckForUpdates() || m_backend->sessionInProgress()) {
        return awaitProbe(std::make_shared<Probe>(Probe{true, std::nullopt, {}}));
    }
    // Drops a version left from an earlier cycle, so it cannot be given as this probe's answer.
    m_found.reset();
    auto probe = std::make_shared<Probe>();
    // Set before the backend starts: if it answers during checkForUpdateInformation(),
    // finishCycle() finds the probe, and awaitProbe() then sees it answered.
    m_probe = probe;
    QPointer<Updater> self(this);
    std::weak_ptr<Probe> weak = probe;
    Clock &clock = m_clock ? *m_clock : Clock::shared();
    // The timer is not cancelled when an answer comes. It holds only weak references, so a late
    // call finds either no updater or a probe that is no longer the current one.
    clock.schedule(kProbeExpiryMs, [self, weak] {
        if (self) {
            self->expireProbe(weak);
        }
    });
    m_backend->checkForUpdateInformation();
    return awaitProbe(std::move(probe));
}

QCoro::Task<std::optional<QString>> Updater::awaitProbe(std::shared_ptr<Probe> probe)
{
    // A named awaiter: this compiler destroys a temporary one twice when it is ready at once.
    ProbeWait wait{probe};
    std::optional<QString> result = co_await wait;
    co_return result;
}

void Updater::expireProbe(const std::weak_ptr<Probe> &probe)
{
    // An expiry of an earlier probe never ends a newer one.
    if (!m_probe || m_probe != probe.lock()) {
        return;
    }
    resumeProbe(std::nullopt);
}

void Updater::finishCycle(UpdateCycleKind kind)
{
    // Taken at the end of every cycle, whatever its kind, so a version does not leak into the next
    // one. A cycle of another kind leaves the probe waiting.
    std::optional<QString> taken = std::exchange(m_found, std::nullopt);
    if (kind == UpdateCycleKind::updateInformation && m_probe) {
        resumeProbe(std::move(taken));
    }
}

void Updater::resumeProbe(std::optional<QString> version)
{
    // The probe is over before its callers go on, so one of them may start the next.
    const std::shared_ptr<Probe> probe = std::exchange(m_probe, nullptr);
    probe->answered = true;
    probe->result = std::move(version);
    // The waiters read the result as they resume, so it is stored first. From here on only locals
    // are used, because a resumed caller may start another probe or destroy the updater.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(probe->waiters, {});
    for (const std::coroutine_handle<> waiter : waiters) {
        waiter.resume();
    }
}

} // namespace quillary
