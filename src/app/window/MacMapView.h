#pragma once

#include "MacPanelPlaceholder.h"

namespace quillary {

class MacModel;

// The map page; its graph comes with the media views.
class MacMapView : public MacPagePlaceholder {
    Q_OBJECT
public:
    explicit MacMapView(MacModel *model, QWidget *parent = nullptr);
};

} // namespace quillary
