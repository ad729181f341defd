#pragma once

#include "MacPanelPlaceholder.h"

namespace quillary {

class MacModel;

// The release notes over the window; the notes themselves come with the guide.
class WhatsNewSheet : public MacPanelPlaceholder {
    Q_OBJECT
public:
    explicit WhatsNewSheet(std::function<void()> dismiss, QWidget *parent = nullptr);
};

} // namespace quillary
