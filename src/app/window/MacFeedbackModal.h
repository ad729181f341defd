#pragma once

#include "MacPanelPlaceholder.h"

namespace quillary {

class MacModel;

// The feedback panel over the window; its form comes with the settings and profile views.
class MacFeedbackModal : public MacPanelPlaceholder {
    Q_OBJECT
public:
    explicit MacFeedbackModal(std::function<void()> close, QWidget *parent = nullptr);
};

} // namespace quillary
