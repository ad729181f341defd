/*
 * Hands the title and close callback to the placeholder panel, leaving the model unused.
 */
#include "MacImportSheet.h"

namespace quillary {

MacImportSheet::MacImportSheet(MacModel *, std::function<void()> close, QWidget *parent)
    : MacPanelPlaceholder(QStringLiteral("Import from Apple Notes"), std::move(close), parent)
{
    setObjectName(QStringLiteral("MacImportSheet"));
}

} // namespace quillary
