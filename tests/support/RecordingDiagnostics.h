#pragma once

#include "platform/Diagnostics.h"

#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace quillary::test {

// Event names and extras as the crash-reporting client would receive them.
class RecordingDiagnostics : public DiagnosticSink {
public:
    void start(const DiagnosticOptions &) override {}
    void captureEvent(const DiagnosticEvent &event) override;
    void addBreadcrumb(const DiagnosticBreadcrumb &breadcrumb) override;
    void clearUser() override {}

    // Starts crash reporting as a release build with an endpoint would, outside the test
    // runner, with a new recorder as its client; stopRecording() puts everything back.
    static std::shared_ptr<RecordingDiagnostics> startRecording();
    static void stopRecording();

    QStringList names() const;
    QVariantMap lastExtras() const;
    QStringList breadcrumbCategories() const;

private:
    mutable std::mutex m_mutex;
    QStringList m_names;
    QVariantMap m_lastExtras;
    QStringList m_breadcrumbs;
};

} // namespace quillary::test
