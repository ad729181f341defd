/*
 * Records what crash reporting hands to its sink, so that a test can read it back.
 * startRecording() installs a fresh recorder and then starts crash reporting against made-up
 * bundle values; stopRecording() undoes that. Callbacks and getters take the same mutex, and the
 * getters return copies.
 */
#include "support/RecordingDiagnostics.h"

#include "platform/BundleInfo.h"

namespace quillary::test {

void RecordingDiagnostics::captureEvent(const DiagnosticEvent &event)
{
    std::lock_guard lock(m_mutex);
    // An event without a message still adds an empty name, so the list keeps one entry per event.
    m_names.append(event.message ? event.message->formatted : QString());
    // Replaced, not merged: an event without extras clears those of the one before.
    m_lastExtras = event.extra;
}

void RecordingDiagnostics::addBreadcrumb(const DiagnosticBreadcrumb &breadcrumb)
{
    std::lock_guard lock(m_mutex);
    m_breadcrumbs.append(breadcrumb.category);
}

std::shared_ptr<RecordingDiagnostics> RecordingDiagnostics::startRecording()
{
    Diagnostics::resetForTesting();
    auto sink = std::make_shared<RecordingDiagnostics>();
    Diagnostics::setSink(sink);
    BundleInfo::shared().replaceForTesting({{BundleInfo::kCrashEndpoint, QString("https://reports.example.net/api/1")},
                                            {BundleInfo::kIdentifier, QString("app.example.quillary")},
                                            {BundleInfo::kShortVersion, QString("1.0")},
                                            {BundleInfo::kBuild, QString("1")}});
    // The test main sets this variable to keep crash reporting off, so it must go before
    // startCrashReporting() runs.
    qunsetenv("XCTestConfigurationFilePath");
    startCrashReporting();
    return sink;
}

void RecordingDiagnostics::stopRecording()
{
    qputenv("XCTestConfigurationFilePath", "");
    BundleInfo::shared().restore();
    Diagnostics::resetForTesting();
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
