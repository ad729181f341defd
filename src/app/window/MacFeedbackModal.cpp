/*
 * Builds the feedback panel with the client and clock that fit its parent. Both are looked up by
 * free functions, because they are needed as base-class arguments before the object exists.
 */
#include "MacFeedbackModal.h"

#include "MacShell.h"

#include "api/APIClient.h"
#include "platform/Clock.h"

#include <QPushButton>

namespace quillary {

namespace {

const MacModel::Services *shellServices(QWidget *parent)
{
    // The cast gives null for a missing parent or one of another type, which leads to the shared
    // services.
    auto *shell = qobject_cast<MacShell *>(parent);
    return shell && shell->model() ? &shell->model()->services() : nullptr;
}

APIClient *feedbackClient(QWidget *parent)
{
    const MacModel::Services *services = shellServices(parent);
    return services && services->api ? services->api : &APIClient::shared();
}

Clock *feedbackClock(QWidget *parent)
{
    const MacModel::Services *services = shellServices(parent);
    return services && services->clock ? services->clock : &Clock::shared();
}

} // namespace

MacFeedbackModal::MacFeedbackModal(std::function<void()> close, QWidget *parent)
    : MacFeedbackPanel(feedbackClient(parent), feedbackClock(parent), std::move(close), parent)
{
}

QAbstractButton *MacFeedbackModal::closeButton() const
{
    return cancelButton();
}

} // namespace quillary
