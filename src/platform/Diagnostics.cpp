/*
 * Builds diagnostic events and breadcrumbs and passes them to an installed sink. The sink must be
 * set with setSink() before startCrashReporting(), which works out the options from the bundle,
 * starts the sink and only then raises the started flag. Until that flag is up, captures,
 * breadcrumbs and user clearing return without effect. The captureDiagnostic() overloads differ
 * only in how they learn an error's code and status, then share capture(). Sink, options and flag
 * live in one ReportingState.
 */
#include "Diagnostics.h"

#include "BundleInfo.h"
#include "QuillaryError.h"

#include <QUuid>

#include <atomic>
#include <mutex>

namespace quillary {

namespace {

struct ErrorFacts {
    int code = Diagnostics::kUnknownErrorCode;
    std::optional<int> status;
};

// A QuillaryError supplies its own code and perhaps a status; any other exception gets
// kUnknownErrorCode and no status.
ErrorFacts factsOf(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const QuillaryError *>(&error)) {
        return {own->diagnosticCode(), own->httpStatus()};
    }
    return {};
}

// Rethrowing gives access to the object behind an exception_ptr. A null pointer means no error and
// adds no code, while an unknown error adds kUnknownErrorCode.
std::optional<ErrorFacts> factsOf(const std::exception_ptr &error)
{
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return factsOf(e);
    } catch (...) {
        // An error of no known type has no code or status to add.
        return ErrorFacts{};
    }
}

void applyScope(DiagnosticScope &scope, const QVariantMap &extras, const std::optional<ErrorFacts> &error)
{
    scope.level = DiagnosticLevel::error;
    scope.tags.insert(QStringLiteral("surface"), QStringLiteral("native"));
    const QVariantMap kept = filterDiagnosticExtras(extras);
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        scope.extras.insert(it.key(), it.value());
    }
    // Inserted after the caller's extras, so the error's own values win: extras with code 1 and an
    // error with code 7 give 7. A caller's status stays when the error has none.
    if (error) {
        scope.extras.insert(QStringLiteral("code"), error->code);
        if (error->status) {
            scope.extras.insert(QStringLiteral("status"), *error->status);
        }
    }
}

// The process-wide reporting state. The flag is atomic because the facade is called from
// background threads; the sink and options are read under the mutex.
struct ReportingState {
    std::atomic<bool> started{false};
    std::mutex mutex;
    std::shared_ptr<DiagnosticSink> sink;
    DiagnosticOptions options;
};

ReportingState &reporting()
{
    static ReportingState state;
    return state;
}

// Returns null until reporting has started, without taking the mutex. Sink and options are copied
// under one lock so they belong together, and the shared_ptr keeps the sink alive for the caller
// if it is replaced meanwhile.
std::shared_ptr<DiagnosticSink> startedSink(DiagnosticOptions *options = nullptr)
{
    ReportingState &state = reporting();
    if (!state.started.load(std::memory_order_acquire)) {
        return nullptr;
    }
    std::lock_guard lock(state.mutex);
    if (options) {
        *options = state.options;
    }
    return state.sink;
}

// The catch-all matters because of noexcept: an exception leaving here would end the process.
void capture(const QString &name, const QVariantMap &extras, const std::optional<ErrorFacts> &error) noexcept
{
    try {
        DiagnosticOptions options;
        const auto sink = startedSink(&options);
        if (!sink) {
            return;
        }
        DiagnosticScope scope;
        applyScope(scope, extras, error);

        DiagnosticEvent event;
        event.eventId = QUuid::createUuid().toString(QUuid::Id128);
        event.timestamp = QDateTime::currentDateTimeUtc();
        // Redacted here already, so a beforeSend hook does not see the raw name.
        event.message = DiagnosticMessage{redactedDiagnosticKey(name), std::nullopt, {}};
        event.level = scope.level;
        event.tags = scope.tags;
        event.extra = scope.extras;
        event.release = options.release;
        event.dist = options.dist;
        event.environment = options.environment;
        // Without a hook the scrubber runs directly. The code and status added by applyScope() are
        // ints under kept keys, so they survive its second filtering.
        sink->captureEvent(options.beforeSend ? options.beforeSend(event) : scrubDiagnosticEvent(event));
    } catch (...) {
        // Reporting never fails its caller.
    }
}

QString bundleText(const BundleInfo &bundle, const char *key)
{
    const auto text = bundle.string(QString::fromLatin1(key));
    return text ? *text : QStringLiteral("0");
}

} // namespace

namespace Diagnostics {

void setSink(std::shared_ptr<DiagnosticSink> sink)
{
    ReportingState &state = reporting();
    std::lock_guard lock(state.mutex);
    state.sink = std::move(sink);
}

void resetForTesting()
{
    ReportingState &state = reporting();
    std::lock_guard lock(state.mutex);
    state.started.store(false, std::memory_order_release);
    state.sink.reset();
    state.options = DiagnosticOptions();
}

} // namespace Diagnostics

std::optional<DiagnosticOptions> crashReportingOptions(const BundleInfo &bundle)
{
    // The test runner sets this variable; its mere presence keeps reporting off.
    if (qEnvironmentVariableIsSet("XCTestConfigurationFilePath")) {
        return std::nullopt;
    }
    const auto endpoint = bundle.string(QString::fromLatin1(BundleInfo::kCrashEndpoint));
    if (!endpoint || !endpoint->startsWith(QLatin1String("https://"), Qt::CaseSensitive)) {
        return std::nullopt;
    }
    const QString shortVersion = bundleText(bundle, BundleInfo::kShortVersion);
    const QString build = bundleText(bundle, BundleInfo::kBuild);
    QString identifier = bundle.string(QString::fromLatin1(BundleInfo::kIdentifier)).value_or(QString());
    if (identifier.isEmpty()) {
        identifier = QString::fromLatin1(Diagnostics::kFallbackIdentifier);
    }
    DiagnosticOptions options;
    options.endpoint = *endpoint;
    options.release = identifier + QLatin1Char('@') + shortVersion + QLatin1Char('+') + build;
    options.dist = build;
    return options;
}

void startCrashReporting()
{
    ReportingState &state = reporting();
    if (state.started.load(std::memory_order_acquire)) {
        return;
    }
    const auto options = crashReportingOptions(BundleInfo::shared());
    if (!options) {
        return;
    }
    std::shared_ptr<DiagnosticSink> sink;
    {
        std::lock_guard lock(state.mutex);
        // Without a sink the flag stays down, so a later call can still start reporting.
        if (!state.sink) {
            return;
        }
        sink = state.sink;
        state.options = *options;
    }
    sink->start(*options);
    // Raised last: reports made during start() are dropped, and if start() throws, the flag stays
    // down. The release store pairs with the acquire load in startedSink().
    state.started.store(true, std::memory_order_release);
}

bool crashReportingStarted()
{
    return reporting().started.load(std::memory_order_acquire);
}

void configureDiagnosticScope(DiagnosticScope &scope, const QVariantMap &extras, const std::exception *error)
{
    // A null error adds no code, whereas an exception of whatever type adds one.
    applyScope(scope, extras, error ? std::optional(factsOf(*error)) : std::nullopt);
}

void captureDiagnostic(const QString &name, const QVariantMap &extras)
{
    capture(name, extras, std::nullopt);
}

void captureDiagnostic(const QString &name, const QVariantMap &extras, const std::exception &error)
{
    capture(name, extras, factsOf(error));
}

void captureDiagnostic(const QString &name, const QVariantMap &extras, std::exception_ptr error)
{
    capture(name, extras, factsOf(error));
}

void addDiagnosticBreadcrumb(const QString &category)
{
    try {
        const auto sink = startedSink();
        if (!sink) {
            return;
        }
        DiagnosticBreadcrumb breadcrumb;
        breadcrumb.level = DiagnosticLevel::info;
        breadcrumb.category = category;
        breadcrumb.timestamp = QDateTime::currentDateTimeUtc();
        // The category is passed on as given, so callers should use fixed words and no user text.
        sink->addBreadcrumb(stripBreadcrumb(breadcrumb));
    } catch (...) {
        // Reporting never fails its caller.
    }
}

void clearDiagnosticUser()
{
    try {
        if (const auto sink = startedSink()) {
            sink->clearUser();
        }
    } catch (...) {
        // Reporting never fails its caller.
    }
}

} // namespace quillary
