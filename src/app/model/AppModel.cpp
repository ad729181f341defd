#include "platform/NotificationBus.h"
#include "app/model/AppModel.h"

#include <utility>

namespace quillary {

AppModel::AppModel(Services services, QObject *parent) : QObject(parent), m_services(std::move(services)) {}

AppModel::~AppModel() = default;

size_t qHash(const AppModel::Scope &scope, size_t seed)
{
    const QString id = scope.kind == AppModel::Scope::Kind::folder ? scope.folderId : QString();
    return qHashMulti(seed, static_cast<int>(scope.kind), id);
}

NotificationBus &AppModel::busOf(const AppModel *model)
{
    if (model && model->services().bus) {
        return *model->services().bus;
    }
    return NotificationBus::shared();
}

} // namespace quillary
