#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace quillary {

// The records of the crash-reporting client, as far as redaction has to touch them. Fields
// that redaction clears are optional (or a container emptied); the rest stay as the client
// made them.

enum class DiagnosticLevel : std::uint8_t { debug, info, warning, error, fatal };

struct DiagnosticFrame {
    std::optional<QString> function;
    std::optional<QString> module;
    std::optional<QString> package;
    std::optional<QString> fileName;
    std::optional<int> lineNumber;
    std::optional<int> columnNumber;
    std::optional<QString> instructionAddress;
    std::optional<QString> symbolAddress;
    std::optional<QString> imageAddress;
    std::optional<bool> inApp;
    // Local variables and source lines: never sent.
    std::optional<QVariantMap> variables;
    std::optional<QString> contextLine;
    std::optional<QStringList> preContext;
    std::optional<QStringList> postContext;

    bool operator==(const DiagnosticFrame &) const = default;
};

struct DiagnosticStacktrace {
    QList<DiagnosticFrame> frames;
    std::optional<QVariantMap> registers;

    bool operator==(const DiagnosticStacktrace &) const = default;
};

struct DiagnosticMechanism {
    QString type;
    std::optional<QString> description;
    std::optional<QVariantMap> data;
    std::optional<bool> handled;

    bool operator==(const DiagnosticMechanism &) const = default;
};

struct DiagnosticException {
    QString type;
    std::optional<QString> value;
    std::optional<QString> module;
    std::optional<qint64> threadId;
    std::optional<DiagnosticMechanism> mechanism;
    std::optional<DiagnosticStacktrace> stacktrace;

    bool operator==(const DiagnosticException &) const = default;
};

struct DiagnosticThread {
    qint64 id = 0;
    std::optional<QString> name;
    bool crashed = false;
    bool current = false;
    std::optional<DiagnosticStacktrace> stacktrace;

    bool operator==(const DiagnosticThread &) const = default;
};

struct DiagnosticMessage {
    QString formatted;
    // The message's template and its parameters ("template" is a keyword here).
    std::optional<QString> templateText;
    QStringList params;

    bool operator==(const DiagnosticMessage &) const = default;
};

struct DiagnosticBreadcrumb {
    DiagnosticLevel level = DiagnosticLevel::info;
    QString category;
    std::optional<QString> message;
    std::optional<QVariantMap> data;
    std::optional<QString> type;
    QDateTime timestamp;

    bool operator==(const DiagnosticBreadcrumb &) const = default;
};

struct DiagnosticUser {
    std::optional<QString> userId;
    std::optional<QString> email;
    std::optional<QString> username;
    std::optional<QString> ipAddress;
    QVariantMap data;

    bool operator==(const DiagnosticUser &) const = default;
};

struct DiagnosticRequest {
    std::optional<QString> url;
    std::optional<QString> method;
    std::optional<QString> queryString;
    std::optional<QString> fragment;
    std::optional<QString> cookies;
    QMap<QString, QString> headers;
    std::optional<qint64> bodySize;

    bool operator==(const DiagnosticRequest &) const = default;
};

// The platform error object an event may carry (domain, code and its user info).
struct DiagnosticErrorObject {
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    bool operator==(const DiagnosticErrorObject &) const = default;
};

struct DiagnosticEvent {
    QString eventId;
    QDateTime timestamp;
    DiagnosticLevel level = DiagnosticLevel::error;
    QString platform;
    std::optional<QString> logger;
    std::optional<DiagnosticMessage> message;
    QList<DiagnosticException> exceptions;
    std::optional<DiagnosticStacktrace> stacktrace;
    QList<DiagnosticThread> threads;
    QList<DiagnosticBreadcrumb> breadcrumbs;
    QVariantMap extra;
    QMap<QString, QString> tags;
    std::optional<DiagnosticUser> user;
    std::optional<DiagnosticRequest> request;
    std::optional<QString> serverName;
    std::optional<QString> transaction;
    std::optional<DiagnosticErrorObject> errorObject;
    std::optional<QStringList> fingerprint;
    // Named contexts (device, os, app, ...), each a mapping.
    QMap<QString, QVariantMap> contexts;
    std::optional<QString> release;
    std::optional<QString> dist;
    std::optional<QString> environment;

    bool operator==(const DiagnosticEvent &) const = default;
};

// The event name sent in place of one that is not an acceptable name.
inline constexpr auto kRedactedDiagnosticKey = "diagnostic.redacted";
// The value an exception carries once its text is removed.
inline constexpr auto kRemovedDiagnosticText = "[private diagnostic text removed]";

// The only extra keys that may leave the machine.
const QSet<QString> &keptDiagnosticExtraKeys();

// Every event name the application reports. A name is data like any other text: one that
// is not among these, however much it looks like an event name, may carry a title or an address.
const QSet<QString> &knownDiagnosticEventNames();

// The name unchanged when it is one of the known event names (each a dotted lower-case name of 2
// to 8 segments and at most 120 characters); "diagnostic.redacted" otherwise.
QString redactedDiagnosticKey(const QString &name);
// True for a kept key whose value is a number (a Boolean counts as one; a text never does).
bool isKeptDiagnosticExtra(const QString &key, const QVariant &value);
QVariantMap filterDiagnosticExtras(const QVariantMap &extras);

// The before-send hook: removes everything that could carry text by or about the user.
// Changes the event in place and returns it; never drops an event.
DiagnosticEvent &scrubDiagnosticEvent(DiagnosticEvent &event);
// The before-breadcrumb hook: removes message and data. Never drops a breadcrumb.
DiagnosticBreadcrumb &stripBreadcrumb(DiagnosticBreadcrumb &breadcrumb);
// Removes local variables and source lines of every frame and cuts file paths to the file name.
void scrubDiagnosticFrames(std::optional<DiagnosticStacktrace> &stacktrace);

} // namespace quillary
