#pragma once

#include "MacPanelPlaceholder.h"

namespace quillary {

class MacModel;

// The import panel over the window. The importer and its progress come with the import; each
// showing is a new panel, so no state of an earlier run is kept.
class MacImportSheet : public MacPanelPlaceholder {
    Q_OBJECT
public:
    MacImportSheet(MacModel *model, std::function<void()> close, QWidget *parent = nullptr);
};

} // namespace quillary
