#pragma once

#include "PanelPlaceholder.h"

namespace quillary {

class AppModel;

// The import panel over the window. The importer and its progress come with the import; each
// showing is a new panel, so no state of an earlier run is kept.
class ImportSheet : public PanelPlaceholder {
    Q_OBJECT
public:
    ImportSheet(AppModel *model, std::function<void()> close, QWidget *parent = nullptr);
};

} // namespace quillary
