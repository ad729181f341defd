/*
 * Picks the locale for display by testing only the system locale's language, and sets it as Qt's
 * default.
 */
#include "platform/DisplayLocale.h"

namespace quillary {

QLocale displayLocale(const QLocale &system)
{
    if (system.language() == QLocale::C) {
        return QLocale(QLocale::English, QLocale::UnitedStates);
    }
    return system;
}

void installDisplayLocale(const QLocale &system)
{
    QLocale::setDefault(displayLocale(system));
}

} // namespace quillary
