#pragma once

#include "platform/DiagnosticRedaction.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

namespace quillary {

// The JSON a report travels as: the event's fields under their usual lower-case names, with
// the breadcrumbs the client kept. Only what the event still holds after scrubbing is written.
QJsonObject diagnosticEventJson(const DiagnosticEvent &event);
QJsonObject diagnosticBreadcrumbJson(const DiagnosticBreadcrumb &breadcrumb);
QByteArray diagnosticReportBytes(const DiagnosticEvent &event);

} // namespace quillary
