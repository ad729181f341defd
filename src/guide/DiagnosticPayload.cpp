/*
 * Turns a diagnostic event into the JSON text of a report. One pass over the event builds a tree
 * of JSON objects, with small helpers for stack traces, breadcrumbs and optional fields, and a
 * last step writes the tree out as bytes. An unset optional leaves no key behind, so a reader can
 * tell a field nobody filled from one holding false or zero. No state is kept between calls and
 * nothing is filtered here: what the event holds is what gets written.
 */
#include "guide/DiagnosticPayload.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillary {

namespace {

// There is no default case, so a compiler that checks switches over enums can point at a level
// added later. A value outside the listed ones drops to the error text at the end.
QString levelName(DiagnosticLevel level)
{
    switch (level) {
    case DiagnosticLevel::debug:
        return QStringLiteral("debug");
    case DiagnosticLevel::info:
        return QStringLiteral("info");
    case DiagnosticLevel::warning:
        return QStringLiteral("warning");
    case DiagnosticLevel::error:
        return QStringLiteral("error");
    case DiagnosticLevel::fatal:
        return QStringLiteral("fatal");
    }
    return QStringLiteral("error");
}

// Tests whether the optional is set, not what it holds: an unset bool adds no key, while one set
// to false is written as false. The trip through QVariant lets one template serve strings, numbers
// and booleans, each kept as its own JSON type.
template <typename T>
void putOptional(QJsonObject &object, const char *key, const std::optional<T> &value)
{
    if (value) {
        object.insert(QLatin1String(key), QJsonValue::fromVariant(QVariant::fromValue(*value)));
    }
}

// Keeps the frames in the order the trace holds them. The frames key is present even for an empty
// trace, which gives {"frames":[]}, while registers appear only when set.
QJsonObject stacktraceJson(const DiagnosticStacktrace &trace)
{
    QJsonArray frames;
    for (const DiagnosticFrame &frame : trace.frames) {
        QJsonObject f;
        putOptional(f, "function", frame.function);
        putOptional(f, "module", frame.module);
        putOptional(f, "package", frame.package);
        putOptional(f, "filename", frame.fileName);
        putOptional(f, "lineno", frame.lineNumber);
        putOptional(f, "colno", frame.columnNumber);
        putOptional(f, "instruction_addr", frame.instructionAddress);
        putOptional(f, "symbol_addr", frame.symbolAddress);
        putOptional(f, "image_addr", frame.imageAddress);
        putOptional(f, "in_app", frame.inApp);
        if (frame.variables) {
            f.insert(QStringLiteral("vars"), QJsonObject::fromVariantMap(*frame.variables));
        }
        putOptional(f, "context_line", frame.contextLine);
        if (frame.preContext) {
            f.insert(QStringLiteral("pre_context"), QJsonArray::fromStringList(*frame.preContext));
        }
        if (frame.postContext) {
            f.insert(QStringLiteral("post_context"), QJsonArray::fromStringList(*frame.postContext));
        }
        frames.append(f);
    }
    QJsonObject object{{QStringLiteral("frames"), frames}};
    if (trace.registers) {
        object.insert(QStringLiteral("registers"), QJsonObject::fromVariantMap(*trace.registers));
    }
    return object;
}

} // namespace

// Also used for each breadcrumb inside an event, so a breadcrumb has the same shape alone and in a
// report. Level, category and timestamp are written every time, the rest only when set.
QJsonObject diagnosticBreadcrumbJson(const DiagnosticBreadcrumb &breadcrumb)
{
    // Qt ends a UTC time with Z, as in 09:30:00.250Z, but adds no offset to a local time, so the
    // value's time spec decides what the text tells a reader.
    QJsonObject object{{QStringLiteral("level"), levelName(breadcrumb.level)},
                       {QStringLiteral("category"), breadcrumb.category},
                       {QStringLiteral("timestamp"), breadcrumb.timestamp.toString(Qt::ISODateWithMs)}};
    putOptional(object, "message", breadcrumb.message);
    putOptional(object, "type", breadcrumb.type);
    if (breadcrumb.data) {
        object.insert(QStringLiteral("data"), QJsonObject::fromVariantMap(*breadcrumb.data));
    }
    return object;
}

// Required fields go in first, then each further part under its own key. QJsonObject sorts its
// keys, so the order of these steps doesn't show in the output, but inserting a key twice would
// replace the first value.
QJsonObject diagnosticEventJson(const DiagnosticEvent &event)
{
    QJsonObject object{{QStringLiteral("event_id"), event.eventId},
                       {QStringLiteral("timestamp"), event.timestamp.toString(Qt::ISODateWithMs)},
                       {QStringLiteral("level"), levelName(event.level)},
                       {QStringLiteral("platform"), event.platform}};
    putOptional(object, "logger", event.logger);
    putOptional(object, "release", event.release);
    putOptional(object, "dist", event.dist);
    putOptional(object, "environment", event.environment);
    if (event.message) {
        // The outer message is an object: the finished text goes under formatted, and a second,
        // inner message key holds the template. Params are added only if there are some.
        QJsonObject message{{QStringLiteral("formatted"), event.message->formatted}};
        putOptional(message, "message", event.message->templateText);
        if (!event.message->params.isEmpty()) {
            message.insert(QStringLiteral("params"), QJsonArray::fromStringList(event.message->params));
        }
        object.insert(QStringLiteral("message"), message);
    }
    // Exceptions, threads and breadcrumbs are each wrapped as {"values":[...]}, and an empty list
    // drops the whole key instead of writing an empty array.
    if (!event.exceptions.isEmpty()) {
        QJsonArray values;
        for (const DiagnosticException &exception : event.exceptions) {
            QJsonObject e{{QStringLiteral("type"), exception.type}};
            putOptional(e, "value", exception.value);
            putOptional(e, "module", exception.module);
            putOptional(e, "thread_id", exception.threadId);
            if (exception.mechanism) {
                QJsonObject mechanism{{QStringLiteral("type"), exception.mechanism->type}};
                putOptional(mechanism, "description", exception.mechanism->description);
                putOptional(mechanism, "handled", exception.mechanism->handled);
                if (exception.mechanism->data) {
                    mechanism.insert(QStringLiteral("data"), QJsonObject::fromVariantMap(*exception.mechanism->data));
                }
                e.insert(QStringLiteral("mechanism"), mechanism);
            }
            if (exception.stacktrace) {
                e.insert(QStringLiteral("stacktrace"), stacktraceJson(*exception.stacktrace));
            }
            values.append(e);
        }
        object.insert(QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), values}});
    }
    if (event.stacktrace) {
        object.insert(QStringLiteral("stacktrace"), stacktraceJson(*event.stacktrace));
    }
    if (!event.threads.isEmpty()) {
        QJsonArray values;
        for (const DiagnosticThread &thread : event.threads) {
            QJsonObject t{{QStringLiteral("id"), thread.id},
                          {QStringLiteral("crashed"), thread.crashed},
                          {QStringLiteral("current"), thread.current}};
            putOptional(t, "name", thread.name);
            if (thread.stacktrace) {
                t.insert(QStringLiteral("stacktrace"), stacktraceJson(*thread.stacktrace));
            }
            values.append(t);
        }
        object.insert(QStringLiteral("threads"), QJsonObject{{QStringLiteral("values"), values}});
    }
    if (!event.breadcrumbs.isEmpty()) {
        QJsonArray values;
        for (const DiagnosticBreadcrumb &breadcrumb : event.breadcrumbs) {
            values.append(diagnosticBreadcrumbJson(breadcrumb));
        }
        object.insert(QStringLiteral("breadcrumbs"), QJsonObject{{QStringLiteral("values"), values}});
    }
    // Extra and tags are written unconditionally, so an event without them still has "extra":{}
    // and "tags":{}, unlike contexts, which are left out when empty.
    object.insert(QStringLiteral("extra"), QJsonObject::fromVariantMap(event.extra));
    QJsonObject tags;
    for (auto it = event.tags.cbegin(); it != event.tags.cend(); ++it) {
        tags.insert(it.key(), it.value());
    }
    object.insert(QStringLiteral("tags"), tags);
    // A user that is set but has no filled field still gives "user":{}, so the key alone doesn't
    // mean that an identity is known.
    if (event.user) {
        QJsonObject user;
        putOptional(user, "id", event.user->userId);
        putOptional(user, "email", event.user->email);
        putOptional(user, "username", event.user->username);
        putOptional(user, "ip_address", event.user->ipAddress);
        object.insert(QStringLiteral("user"), user);
    }
    if (event.request) {
        QJsonObject request;
        putOptional(request, "url", event.request->url);
        putOptional(request, "method", event.request->method);
        putOptional(request, "query_string", event.request->queryString);
        putOptional(request, "cookies", event.request->cookies);
        object.insert(QStringLiteral("request"), request);
    }
    putOptional(object, "server_name", event.serverName);
    putOptional(object, "transaction", event.transaction);
    if (event.fingerprint) {
        object.insert(QStringLiteral("fingerprint"), QJsonArray::fromStringList(*event.fingerprint));
    }
    if (!event.contexts.isEmpty()) {
        QJsonObject contexts;
        for (auto it = event.contexts.cbegin(); it != event.contexts.cend(); ++it) {
            contexts.insert(it.key(), QJsonObject::fromVariantMap(it.value()));
        }
        object.insert(QStringLiteral("contexts"), contexts);
    }
    return object;
}

// The compact form puts no line breaks between tokens, and those inside strings are escaped, so a
// report is a single line whatever text it holds.
QByteArray diagnosticReportBytes(const DiagnosticEvent &event)
{
    return QJsonDocument(diagnosticEventJson(event)).toJson(QJsonDocument::Compact);
}

} // namespace quillary
