#include "app/model/SpotlightGuideController.h"

namespace quillary {

SpotlightGuideController::SpotlightGuideController(QObject *parent)
    : QObject(parent)
{
}

SpotlightGuideController &SpotlightGuideController::shared()
{
    static SpotlightGuideController *instance = new SpotlightGuideController;
    return *instance;
}

bool SpotlightGuideController::windowQuiet() const
{
    if (quietFlags.isEmpty()) {
        return false;
    }
    for (const bool flag : quietFlags) {
        if (!flag) {
            return false;
        }
    }
    return systemQuiet && systemQuiet();
}

void SpotlightGuideController::setNavigationRequest(std::optional<SpotlightNavigation> request)
{
    if (m_navigationRequest == request) {
        return;
    }
    m_navigationRequest = std::move(request);
    Q_EMIT navigationRequestChanged();
}

void SpotlightGuideController::setUserId(std::optional<QString> id)
{
    if (id) {
        id = id->toLower();
    }
    if (id == m_userId) {
        return;
    }
    m_userId = std::move(id);
    ++m_generation;
    stop();
}

QCoro::Task<void> SpotlightGuideController::evaluate()
{
    // Deciding whether the tour is due needs the guide's record; nothing to do without it.
    co_return;
}

void SpotlightGuideController::start()
{
    m_running = true;
    if (onStart) {
        onStart();
    }
}

void SpotlightGuideController::stop()
{
    m_running = false;
}

void SpotlightGuideController::updatePresentTargets(const QSet<SpotlightTarget> &targets)
{
    m_presentTargets = targets;
}

} // namespace quillary
