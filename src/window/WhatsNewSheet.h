#pragma once

#include "PanelPlaceholder.h"

namespace quillary {

class AppModel;

// The release notes over the window; the notes themselves come with the guide.
class WhatsNewSheet : public PanelPlaceholder {
    Q_OBJECT
public:
    explicit WhatsNewSheet(std::function<void()> dismiss, QWidget *parent = nullptr);
};

} // namespace quillary
