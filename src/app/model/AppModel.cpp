/*
 * Builds the parts of the app's model around one set of services and picks the notification bus
 * for a model.
 */
#include "platform/NotificationBus.h"
#include "app/model/AppModel.h"

#include <utility>

namespace quillary {

AppModel::AppModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_session(m_services.queue)
    , m_navigation()
    , m_library(m_services, m_session, m_navigation)
    , m_actions(m_services, m_session, m_navigation, m_library)
    , m_sessionFlow(m_services, m_session, m_navigation, m_library)
{
    // m_sessionFlow keeps no link to the saves from its constructor; it gets m_actions here, once
    // both exist.
    m_sessionFlow.setSaves(&m_actions);
}

AppModel::~AppModel() = default;

NotificationBus &AppModel::busOf(const AppModel *model)
{
    if (model && model->services().bus) {
        return *model->services().bus;
    }
    return NotificationBus::shared();
}

} // namespace quillary
