#include "app/model/MacModel.h"

namespace quillary {

MacModel::MacModel(QObject* parent) : QObject(parent) {}

MacModel::~MacModel() = default;

} // namespace quillary
