/*
 * Titles the placeholder page and sets its object name, using neither model nor flag.
 */
#include "MacHomeView.h"

namespace quillary {

MacHomeView::MacHomeView(MacModel *, bool, QWidget *parent)
    : MacPagePlaceholder(QStringLiteral("Home"), parent)
{
    setObjectName(QStringLiteral("MacHomeView"));
}

} // namespace quillary
