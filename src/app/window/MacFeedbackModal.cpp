#include "MacFeedbackModal.h"

namespace quillary {

MacFeedbackModal::MacFeedbackModal(std::function<void()> close, QWidget *parent)
    : MacPanelPlaceholder(QStringLiteral("Feedback"), std::move(close), parent)
{
    setObjectName(QStringLiteral("MacFeedbackModal"));
}

} // namespace quillary
