/*
 * Builds a feedback panel whose client and clock come from the shell's model when the parent is a
 * shell that has one, with the shared instances as fallback.
 */
#include "FeedbackModal.h"

#include "Shell.h"

#include "api/APIClient.h"
#include "platform/Clock.h"

#include <QPushButton>

namespace quillary {

namespace {

const AppModel::Services *shellServices(QWidget *parent)
{
    // The cast gives null for a null parent or another kind of widget, and both callers then fall
    // back.
    auto *shell = qobject_cast<Shell *>(parent);
    return shell && shell->model() ? &shell->model()->services() : nullptr;
}

APIClient *feedbackClient(QWidget *parent)
{
    const AppModel::Services *services = shellServices(parent);
    return services && services->api ? services->api : &APIClient::shared();
}

Clock *feedbackClock(QWidget *parent)
{
    const AppModel::Services *services = shellServices(parent);
    return services && services->clock ? services->clock : &Clock::shared();
}

} // namespace

// The helpers run before the base class exists, so they work from the parent argument alone.
FeedbackModal::FeedbackModal(std::function<void()> close, QWidget *parent)
    : FeedbackPanel(feedbackClient(parent), feedbackClock(parent), std::move(close), parent)
{
}

QAbstractButton *FeedbackModal::closeButton() const
{
    return cancelButton();
}

} // namespace quillary
