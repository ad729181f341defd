#pragma once

#include "MacPanelPlaceholder.h"

namespace quillary {

class MacModel;

// The home page; its greeting, save bar and recent items come with the capture views.
class MacHomeView : public MacPagePlaceholder {
    Q_OBJECT
public:
    MacHomeView(MacModel *model, bool recordingOpen, QWidget *parent = nullptr);
};

} // namespace quillary
