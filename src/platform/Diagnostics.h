#pragma once

#include "DiagnosticRedaction.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <memory>
#include <optional>

namespace quillary {

class BundleInfo;

// Names of the diagnostic events the application sends, kept verbatim.
namespace DiagnosticEvents {
inline constexpr auto kNoteSaveRejected = "api.note_save.rejected";
inline constexpr auto kDocSaveRejected = "api.doc_save.rejected";
inline constexpr auto kChildCreateRefused = "api.child_create.refused";
inline constexpr auto kAppleNotesScanFailed = "import.apple_notes.scan_failed";
inline constexpr auto kAppleNotesBatchFailed = "import.apple_notes.batch_failed";
inline constexpr auto kStoreWriteFailed = "sync.store_write.failed";
inline constexpr auto kNoteCreateFailed = "sync.note_create.failed";
inline constexpr auto kChildCreateFailed = "sync.child_create.failed";
inline constexpr auto kTitleRetryFailed = "sync.title_retry.failed";
inline constexpr auto kNoteRetryFailed = "sync.note_retry.failed";
inline constexpr auto kDeleteRetryFailed = "sync.delete_retry.failed";
inline constexpr auto kStoreQuitUnfinished = "store.quit.unfinished";
inline constexpr auto kStoreJobFailed = "store.job.failed";
} // namespace DiagnosticEvents

// Categories of the breadcrumbs the application adds.
namespace DiagnosticBreadcrumbs {
inline constexpr auto kNavigation = "navigation";
inline constexpr auto kSync = "sync";
} // namespace DiagnosticBreadcrumbs

// How the crash-reporting client is started.
struct DiagnosticOptions {
    QString endpoint;
    // "<bundle id>@<short version>+<build>".
    QString release;
    QString environment = QStringLiteral("production");
    bool sendDefaultPii = false;
    // The build alone.
    QString dist;
    bool enableAutoBreadcrumbs = false;
    bool enableNetworkBreadcrumbs = false;
    bool captureFailedRequests = false;
    // Every event and breadcrumb the client makes itself (crash and hang reports) passes these.
    DiagnosticEvent &(*beforeSend)(DiagnosticEvent &) = &scrubDiagnosticEvent;
    DiagnosticBreadcrumb &(*beforeBreadcrumb)(DiagnosticBreadcrumb &) = &stripBreadcrumb;
    double tracesSampleRate = 0.0;
    bool enableAutoSessionTracking = true;
    bool enableCrashHandler = true;
    bool enableAppHangTracking = true;
};

// The crash-reporting client behind the facade. Every call may come from any thread, so an
// implementation guards its own state. What it receives has already passed the hooks.
class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;

    // Once, when reporting starts; from then on the client reports crashes and hangs itself.
    virtual void start(const DiagnosticOptions &options) = 0;
    virtual void captureEvent(const DiagnosticEvent &event) = 0;
    virtual void addBreadcrumb(const DiagnosticBreadcrumb &breadcrumb) = 0;
    // Sets the reports' user to none.
    virtual void clearUser() = 0;
};

// What an event's scope holds before the event is built.
struct DiagnosticScope {
    DiagnosticLevel level = DiagnosticLevel::info;
    QMap<QString, QString> tags;
    QVariantMap extras;
};

namespace Diagnostics {
// The "code" of an error that is not one of this application's own kinds.
inline constexpr int kUnknownErrorCode = 1;
// The identifier in the release when the bundle has none.
inline constexpr auto kFallbackIdentifier = "app.quillary.desktop";

// Installs the client that startCrashReporting() starts; call before it.
void setSink(std::shared_ptr<DiagnosticSink> sink);
// For tests only: clears the started flag and removes the sink.
void resetForTesting();
} // namespace Diagnostics

// The options to start with, or none when reporting must stay off: under a test runner
// ("XCTestConfigurationFilePath" set, even empty) or without an "https://" endpoint.
std::optional<DiagnosticOptions> crashReportingOptions(const BundleInfo &bundle);

// Starts the installed client when crashReportingOptions() allows it and sets the started
// flag. Without an installed client reporting stays off.
void startCrashReporting();
// False at launch; true once reporting was started. Every facade call does nothing while false.
bool crashReportingStarted();

// Level error, tag "surface" = "native", the kept extras, then "code" (and "status" for an
// answer of the service) from the error, which replace a caller's extra of the same key.
void configureDiagnosticScope(DiagnosticScope &scope, const QVariantMap &extras, const std::exception *error = nullptr);

// Hands one scrubbed event named by name (after redactedDiagnosticKey) to the client.
// Pass the caught exception: catch (const QuillaryError &e) { captureDiagnostic(n, {}, e); }
// or, where any exception is caught, std::current_exception(). Never throws.
void captureDiagnostic(const QString &name, const QVariantMap &extras = {});
void captureDiagnostic(const QString &name, const QVariantMap &extras, const std::exception &error);
void captureDiagnostic(const QString &name, const QVariantMap &extras, std::exception_ptr error);

// A breadcrumb of level info with this category and no message or data.
void addDiagnosticBreadcrumb(const QString &category);
// No user identity is ever attached to a report.
void clearDiagnosticUser();

} // namespace quillary
