#include "guide/Updater.h"

#include "guide/UpdateCheckDialog.h"
#include "api/CookieJar.h"
#include "platform/Clock.h"

#include <QCoroSignal>

namespace quillary {

Updater::Updater(UpdaterBackend *backend, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_clock(clock)
{
    if (!m_backend) {
        return;
    }
    m_canCheck = m_backend->canCheckForUpdates();
    connect(m_backend, &UpdaterBackend::canCheckForUpdatesChanged, this, &Updater::setCanCheck);
    connect(m_backend, &UpdaterBackend::foundValidUpdate, this, [this](const QString &version) { m_found = version; });
    connect(m_backend, &UpdaterBackend::didFinishUpdateCycle, this,
            [this](UpdateCycleKind kind, const QString &) { finishCycle(kind); });
    // Nothing here installs or relaunches, so no window has to be readied for a relaunch.
}

Updater &Updater::shared()
{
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

QCoro::Task<std::optional<QString>> Updater::probeForUpdate()
{
    QPointer<Updater> self(this);
    if (m_probeRunning) {
        co_await qCoro(this, &Updater::probeAnswered);
        if (!self) {
            co_return std::nullopt;
        }
        std::optional<QString> shared = m_probeResult;
        co_return shared;
    }
    if (!m_backend || !m_backend->canCheckForUpdates() || m_backend->sessionInProgress()) {
        co_return std::nullopt;
    }
    m_probeRunning = true;
    beginProbe();
    const int attempt = m_attempt;
    m_backend->checkForUpdateInformation();
    Clock &clock = m_clock ? *m_clock : Clock::shared();
    clock.schedule(kProbeExpiryMs, [self, attempt] {
        if (self) {
            self->expireProbe(attempt);
        }
    });
    if (m_waiting) {
        co_await qCoro(this, &Updater::probeAnswered);
    }
    if (!self) {
        co_return std::nullopt;
    }
    m_probeRunning = false;
    std::optional<QString> result = m_probeResult;
    co_return result;
}

void Updater::beginProbe()
{
    m_found.reset();
    m_probeResult.reset();
    m_waiting = true;
    ++m_attempt;
}

void Updater::expireProbe(int attempt)
{
    if (attempt != m_attempt || !m_waiting) {
        return;
    }
    resumeProbe(std::nullopt);
}

void Updater::finishCycle(UpdateCycleKind kind)
{
    std::optional<QString> taken = std::exchange(m_found, std::nullopt);
    if (kind == UpdateCycleKind::updateInformation && m_waiting) {
        resumeProbe(std::move(taken));
    }
}

void Updater::resumeProbe(std::optional<QString> version)
{
    m_waiting = false;
    m_probeResult = std::move(version);
    Q_EMIT probeAnswered();
}

} // namespace quillary
