/*
 * Ends a page found by a run-time cast across from QObject; null and other objects are left alone.
 */
#include "app/ui/FinishingPage.h"

#include <QObject>

namespace quillary {

void finishPage(QObject *page)
{
    if (auto *finishing = dynamic_cast<FinishingPage *>(page)) {
        finishing->finish();
    }
}

} // namespace quillary
