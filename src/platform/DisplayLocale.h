#pragma once

#include <QLocale>

namespace quillary {

// The locale that dates, month names and numbers are shown in: the system's, except that the
// bare C locale (C, POSIX, C.UTF-8, as containers and minimal systems run with) reads as US
// English rather than its own raw day-month-year forms.
QLocale displayLocale(const QLocale &system);

// Makes displayLocale(system) the default that every QLocale() of the process reads.
void installDisplayLocale(const QLocale &system = QLocale::system());

} // namespace quillary
