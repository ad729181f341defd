#include "app/model/MacModel.h"

#include <utility>

namespace quillary {

MacModel::MacModel(Services services, QObject *parent) : QObject(parent), m_services(std::move(services)) {}

MacModel::~MacModel() = default;

} // namespace quillary
