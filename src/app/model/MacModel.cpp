/*
 * Stores the services it is given and hashes list scopes.
 */
#include "app/model/MacModel.h"

#include <utility>

namespace quillary {

MacModel::MacModel(Services services, QObject *parent) : QObject(parent), m_services(std::move(services)) {}

MacModel::~MacModel() = default;

size_t qHash(const MacModel::Scope &scope, size_t seed)
{
    // A leftover folder id in another kind of scope does not affect the hash.
    const QString id = scope.kind == MacModel::Scope::Kind::folder ? scope.folderId : QString();
    return qHashMulti(seed, static_cast<int>(scope.kind), id);
}

} // namespace quillary
