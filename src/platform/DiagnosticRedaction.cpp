/*
 * Strips crash-reporting records before they are sent: event names and extras pass only when
 * listed, while messages, user data and source lines are cleared or replaced by fixed text.
 * scrubDiagnosticEvent() does this for a whole event, calling the name, extras, frame and
 * breadcrumb helpers on the parts they fit. Running any of them again on its own output changes
 * nothing, so a record may be redacted more than once. The two lists are function-local statics,
 * built on first use and only read afterwards.
 */
#include "DiagnosticRedaction.h"

#include "Graphemes.h"

#include <QMetaType>
#include <QRegularExpression>

namespace quillary {

namespace {

constexpr int kMaxKeyCharacters = 120;

// Looks at the stored type, not at what could be converted: a QVariant holding the text "404" is
// refused although toInt() would give 404. An invalid QVariant is refused too.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// The last component of a file path: "/src/app/Model.cpp" gives "Model.cpp"; trailing
// slashes are ignored, and a path of slashes only stays "/".
QString lastPathComponent(const QString &path)
{
    qsizetype end = path.size();
    // Stopping at 1 leaves one slash, so "///" becomes "/". For "/a/b//" end goes from 6 to 4, and
    // the name cut from "/a/b" is "b".
    while (end > 1 && path[end - 1] == QLatin1Char('/')) {
        --end;
    }
    const QString trimmed = path.left(end);
    if (trimmed == QLatin1String("/")) {
        return trimmed;
    }
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

} // namespace

const QSet<QString> &keptDiagnosticExtraKeys()
{
    static const QSet<QString> keys{QStringLiteral("status"), QStringLiteral("code"), QStringLiteral("chars"),
                                    QStringLiteral("batch"), QStringLiteral("attempt")};
    return keys;
}

const QSet<QString> &knownDiagnosticEventNames()
{
    // A new event name must be added here, or it is sent as the redacted key. That key is listed
    // itself, so redacting a name twice gives the same result.
    static const QSet<QString> names{
        QString::fromLatin1(kRedactedDiagnosticKey),
        QStringLiteral("api.child_create.refused"),
        QStringLiteral("api.doc_save.rejected"),
        QStringLiteral("api.note_save.rejected"),
        QStringLiteral("api.password_reset.unexpected_failure"),
        QStringLiteral("capture.login_item.failed"),
        QStringLiteral("editor.image_upload_failed"),
        QStringLiteral("endpoints.store_step.failed"),
        QStringLiteral("import.apple_notes.batch_failed"),
        QStringLiteral("import.apple_notes.scan_failed"),
        QStringLiteral("item.folders.move_failed"),
        QStringLiteral("item.folders.read_failed"),
        QStringLiteral("item.meta_strip.folders_failed"),
        QStringLiteral("item.note_canvas.save_failed"),
        QStringLiteral("item.note_canvas.title_draft_failed"),
        QStringLiteral("item.share.create_failed"),
        QStringLiteral("library.folders_load_failed"),
        QStringLiteral("media.kept_copy.clear_failed"),
        QStringLiteral("store.job.failed"),
        QStringLiteral("store.quit.unfinished"),
        QStringLiteral("sync.child_create.failed"),
        QStringLiteral("sync.delete_retry.failed"),
        QStringLiteral("sync.library_pass.failed"),
        QStringLiteral("sync.note_create.failed"),
        QStringLiteral("sync.note_retry.failed"),
        QStringLiteral("sync.queue_drafts.read_failed"),
        QStringLiteral("sync.queue_load.undecodable"),
        QStringLiteral("sync.replay_store_step.failed"),
        QStringLiteral("sync.store_read.failed"),
        QStringLiteral("sync.store_write.failed"),
        QStringLiteral("sync.title_retry.failed"),
    };
    return names;
}

QString redactedDiagnosticKey(const QString &name)
{
    const QString redacted = QString::fromLatin1(kRedactedDiagnosticKey);
    // A text of at most 120 UTF-16 units cannot hold more than 120 characters.
    if (name.size() > kMaxKeyCharacters && Graphemes::count(name) > kMaxKeyCharacters) {
        return redacted;
    }
    // \z rather than $: the name must end where the text ends, not before a final line break.
    // One expression per thread, since hooks run on several threads at once.
    thread_local const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9_]*(\\.[a-z0-9_]+){1,7}\\z"));
    // Pattern and list must both accept the name. "store.job.failed" passes; "store" has no dot
    // and "Store.job.failed" starts with a capital, so the pattern turns both away;
    // "store.job.done" fits the pattern but is not listed.
    if (!pattern.match(name).hasMatch() || !knownDiagnosticEventNames().contains(name)) {
        return redacted;
    }
    return name;
}

bool isKeptDiagnosticExtra(const QString &key, const QVariant &value)
{
    return keptDiagnosticExtraKeys().contains(key) && isNumber(value);
}

QVariantMap filterDiagnosticExtras(const QVariantMap &extras)
{
    QVariantMap kept;
    // An extras map with status 404 and title "Plan" comes back with the status alone; without a
    // kept entry the result is an empty map.
    for (auto it = extras.cbegin(); it != extras.cend(); ++it) {
        if (isKeptDiagnosticExtra(it.key(), it.value())) {
            kept.insert(it.key(), it.value());
        }
    }
    return kept;
}

void scrubDiagnosticFrames(std::optional<DiagnosticStacktrace> &stacktrace)
{
    if (!stacktrace) {
        return;
    }
    for (DiagnosticFrame &frame : stacktrace->frames) {
        frame.variables.reset();
        frame.contextLine.reset();
        frame.preContext.reset();
        frame.postContext.reset();
        if (frame.fileName) {
            // Directory names can give away an account name, so only the last component stays.
            frame.fileName = lastPathComponent(*frame.fileName);
        }
    }
}

// Works field by field, so what is not named here passes through unchanged, such as the timestamp,
// level and release. A text field added to DiagnosticEvent needs its own line here.
DiagnosticEvent &scrubDiagnosticEvent(DiagnosticEvent &event)
{
    // The logger's name is free text like the message: nothing the application sets, so it goes.
    event.logger.reset();
    event.user.reset();
    event.request.reset();
    event.serverName.reset();
    event.transaction.reset();
    event.errorObject.reset();
    event.fingerprint.reset();
    event.extra = filterDiagnosticExtras(event.extra);
    // Replaces the whole map, so tags set anywhere else are dropped.
    event.tags = {{QStringLiteral("surface"), QStringLiteral("native")}};
    event.contexts.clear();
    if (event.message) {
        // A fresh message: the old template and parameters may hold free text.
        event.message = DiagnosticMessage{redactedDiagnosticKey(event.message->formatted), std::nullopt, {}};
    }
    for (DiagnosticException &exception : event.exceptions) {
        // Set even when the exception had no text; its type stays, so kinds of error can still be
        // told apart.
        exception.value = QString::fromLatin1(kRemovedDiagnosticText);
        if (exception.mechanism) {
            exception.mechanism->data.reset();
            exception.mechanism->description.reset();
        }
        scrubDiagnosticFrames(exception.stacktrace);
    }
    scrubDiagnosticFrames(event.stacktrace);
    for (DiagnosticThread &thread : event.threads) {
        scrubDiagnosticFrames(thread.stacktrace);
    }
    for (DiagnosticBreadcrumb &breadcrumb : event.breadcrumbs) {
        stripBreadcrumb(breadcrumb);
    }
    return event;
}

DiagnosticBreadcrumb &stripBreadcrumb(DiagnosticBreadcrumb &breadcrumb)
{
    // Level, category, type and timestamp stay, so the trail still shows what kind of step came
    // when.
    breadcrumb.message.reset();
    breadcrumb.data.reset();
    return breadcrumb;
}

} // namespace quillary
