#include "MacStatusController.h"

#include "app/model/MacModel.h"

namespace quillary {

MacStatusController::MacStatusController(QObject *parent)
    : QObject(parent)
{
}

MacStatusController &MacStatusController::shared()
{
    static MacStatusController *controller = new MacStatusController();
    return *controller;
}

void MacStatusController::installStatusItem(MacModel *model)
{
    if (!m_model) {
        m_model = model;
    }
}

MacModel *MacStatusController::model() const
{
    return m_model.data();
}

} // namespace quillary
