/*
 * Supplies the placeholder's title and object name; the model argument is not used.
 */
#include "MacLibraryFrame.h"

namespace quillary {

MacLibraryFrame::MacLibraryFrame(MacModel *, QWidget *parent)
    : MacPagePlaceholder(QStringLiteral("Library"), parent)
{
    setObjectName(QStringLiteral("MacLibraryFrame"));
}

} // namespace quillary
