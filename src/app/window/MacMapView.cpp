#include "MacMapView.h"

namespace quillary {

MacMapView::MacMapView(MacModel *, QWidget *parent)
    : MacPagePlaceholder(QStringLiteral("Map"), parent)
{
    setObjectName(QStringLiteral("MacMapView"));
}

} // namespace quillary
