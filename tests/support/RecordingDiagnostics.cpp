#include "support/RecordingDiagnostics.h"

namespace quillary::test {

void RecordingDiagnostics::captureEvent(const DiagnosticEvent &event)
{
    std::lock_guard lock(m_mutex);
    m_names.append(event.message ? event.message->formatted : QString());
    m_lastExtras = event.extra;
}

void RecordingDiagnostics::addBreadcrumb(const DiagnosticBreadcrumb &breadcrumb)
{
    std::lock_guard lock(m_mutex);
    m_breadcrumbs.append(breadcrumb.category);
}

QStringList RecordingDiagnostics::names() const
{
    std::lock_guard lock(m_mutex);
    return m_names;
}

QVariantMap RecordingDiagnostics::lastExtras() const
{
    std::lock_guard lock(m_mutex);
    return m_lastExtras;
}

QStringList RecordingDiagnostics::breadcrumbCategories() const
{
    std::lock_guard lock(m_mutex);
    return m_breadcrumbs;
}

} // namespace quillary::test
