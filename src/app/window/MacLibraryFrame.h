#pragma once

#include "MacPanelPlaceholder.h"

namespace quillary {

class MacModel;

// The library page; its list, item page and trash come with the library window.
class MacLibraryFrame : public MacPagePlaceholder {
    Q_OBJECT
public:
    explicit MacLibraryFrame(MacModel *model, QWidget *parent = nullptr);
};

} // namespace quillary
