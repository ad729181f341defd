#include "RequestLog.h"

#include "platform/Iso8601.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace quillary::dev {

namespace {

const QByteArray kRedacted = QByteArrayLiteral("[redacted]");

// Whether a name's value may be logged as sent. The log keeps values only for names known to
// be harmless: ids, kinds, counts, states of work, order and paging, and the library's own
// words (titles, text, folders); every other value, whatever it may be called, is redacted.
// A name is judged by its words (split at "-", "_", ".", blanks and case changes, in any
// case): each word must be on the list below, so "challengeId" and "user_item_id" are kept and
// "sessionId", "resetLink" and "accesstoken" (one word that is not on it) are not. A few whole
// names whose words alone would not pass (an idempotency key only names a request) are listed as
// they stand.
bool isHarmlessName(const QString &name)
{
    static const QRegularExpression wordBreak(QStringLiteral("[-_ .]+|(?<=[a-z0-9])(?=[A-Z])"));
    static const QSet<QString> wholeNames = {
        QStringLiteral("idempotencykey"),
    };
    static const QSet<QString> words = {
        // ids and what they name
        QStringLiteral("id"), QStringLiteral("ids"), QStringLiteral("uuid"), QStringLiteral("account"), QStringLiteral("user"),
        QStringLiteral("client"), QStringLiteral("item"), QStringLiteral("items"), QStringLiteral("folder"), QStringLiteral("folders"),
        QStringLiteral("note"), QStringLiteral("notes"), QStringLiteral("doc"), QStringLiteral("output"), QStringLiteral("outputs"),
        QStringLiteral("conversation"), QStringLiteral("conversations"), QStringLiteral("action"), QStringLiteral("interrupt"),
        QStringLiteral("challenge"), QStringLiteral("operation"), QStringLiteral("parent"), QStringLiteral("external"),
        QStringLiteral("saved"), QStringLiteral("run"), QStringLiteral("runs"), QStringLiteral("bot"), QStringLiteral("research"),
        QStringLiteral("draft"), QStringLiteral("attachment"), QStringLiteral("attachments"), QStringLiteral("memory"),
        QStringLiteral("memories"), QStringLiteral("share"), QStringLiteral("shares"), QStringLiteral("threads"),
        // kinds, counts, states and versions
        QStringLiteral("kind"), QStringLiteral("type"), QStringLiteral("mime"), QStringLiteral("count"), QStringLiteral("total"),
        QStringLiteral("size"), QStringLiteral("chars"), QStringLiteral("status"), QStringLiteral("outcome"), QStringLiteral("step"),
        QStringLiteral("seq"), QStringLiteral("revision"), QStringLiteral("version"), QStringLiteral("base"), QStringLiteral("role"),
        QStringLiteral("roles"), QStringLiteral("pinned"), QStringLiteral("trash"), QStringLiteral("permanent"),
        QStringLiteral("overwrite"), QStringLiteral("undoable"), QStringLiteral("confirm"), QStringLiteral("approve"),
        QStringLiteral("choice"), QStringLiteral("remove"), QStringLiteral("inline"), QStringLiteral("auto"),
        QStringLiteral("transform"), QStringLiteral("finalize"), QStringLiteral("transcribe"), QStringLiteral("recorded"),
        QStringLiteral("in"), QStringLiteral("kb"), QStringLiteral("surface"), QStringLiteral("adapt"), QStringLiteral("match"),
        // times, order and paging
        QStringLiteral("created"), QStringLiteral("updated"), QStringLiteral("modified"), QStringLiteral("edited"),
        QStringLiteral("started"), QStringLiteral("at"), QStringLiteral("time"), QStringLiteral("loss"), QStringLiteral("dates"),
        QStringLiteral("start"), QStringLiteral("limit"), QStringLiteral("offset"), QStringLiteral("after"), QStringLiteral("before"),
        QStringLiteral("cursor"), QStringLiteral("page"), QStringLiteral("sort"), QStringLiteral("order"), QStringLiteral("all"),
        // what the library holds and the profile says
        QStringLiteral("title"), QStringLiteral("custom"), QStringLiteral("name"), QStringLiteral("filename"), QStringLiteral("email"),
        QStringLiteral("text"), QStringLiteral("content"), QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("transcript"),
        QStringLiteral("speaker"), QStringLiteral("label"), QStringLiteral("message"), QStringLiteral("messages"),
        QStringLiteral("question"), QStringLiteral("prompt"), QStringLiteral("q"), QStringLiteral("polls"), QStringLiteral("goals"),
        QStringLiteral("friction"), QStringLiteral("concerns"), QStringLiteral("expertise"), QStringLiteral("occupation"),
        QStringLiteral("events"),
        // ordinary request headers
        QStringLiteral("x"), QStringLiteral("quillary"), QStringLiteral("accept"), QStringLiteral("encoding"),
        QStringLiteral("language"), QStringLiteral("agent"), QStringLiteral("host"), QStringLiteral("connection"),
        QStringLiteral("origin"), QStringLiteral("length"), QStringLiteral("range"), QStringLiteral("expect"),
        QStringLiteral("transfer"), QStringLiteral("cache"), QStringLiteral("control"), QStringLiteral("sec"),
        QStringLiteral("fetch"), QStringLiteral("site"), QStringLiteral("mode"), QStringLiteral("dest"), QStringLiteral("upgrade"),
    };
    static const QRegularExpression separators(QStringLiteral("[-_ .]"));
    const QString whole = name.toLower().remove(separators);
    if (wholeNames.contains(whole)) {
        return true;
    }
    const QStringList parts = name.split(wordBreak, Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return false;
    }
    for (const QString &part : parts) {
        if (!words.contains(part.toLower())) {
            return false;
        }
    }
    return true;
}

// Values under names that are not harmless become "[redacted]"; names stay, and objects and
// arrays are walked (an array's values go by the name of the member that holds it; a bare value
// has no name). A null tells nothing.
QJsonValue redactJson(const QJsonValue &value, bool harmless)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            it.value() = redactJson(it.value(), isHarmlessName(it.key()));
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it) {
            *it = redactJson(*it, harmless);
        }
        return array;
    }
    return harmless || value.isNull() ? value : QJsonValue(QString::fromLatin1(kRedacted));
}

// "a=1&b=2" with the values of names not known harmless replaced; names and order stay.
QByteArray redactPairs(const QByteArray &pairs)
{
    QByteArrayList parts = pairs.split('&');
    for (QByteArray &part : parts) {
        const qsizetype equals = part.indexOf('=');
        const QByteArray name = equals < 0 ? part : part.left(equals);
        const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray(name).replace('+', ' ')));
        if (equals >= 0 && !isHarmlessName(decoded)) {
            part = name + '=' + kRedacted;
        }
    }
    return parts.join('&');
}

// "a=1; b=2": every cookie's value is a secret; the names tell which cookies were sent.
QByteArray redactCookies(const QByteArray &header)
{
    QByteArrayList parts = header.split(';');
    for (QByteArray &part : parts) {
        const qsizetype equals = part.indexOf('=');
        part = (equals < 0 ? part : part.left(equals)) + '=' + kRedacted;
    }
    return parts.join(';');
}

QByteArray redactBody(const QByteArray &body, const std::optional<QByteArray> &contentType)
{
    if (body.isEmpty()) {
        return body;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError) {
        const QJsonValue clean = redactJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), false);
        return clean.isObject() ? QJsonDocument(clean.toObject()).toJson(QJsonDocument::Compact)
                                : QJsonDocument(clean.toArray()).toJson(QJsonDocument::Compact);
    }
    if (contentType && contentType->trimmed().toLower().startsWith("application/x-www-form-urlencoded")) {
        return redactPairs(body);
    }
    // Unreadable JSON, plain text and uploads cannot be cleaned field by field.
    return kRedacted;
}

// Upload paths carry the permission to store bytes.
QByteArray redactPath(const QByteArray &rawPath)
{
    static const QByteArray uploads = QByteArrayLiteral("/storage/uploads/");
    return rawPath.startsWith(uploads) ? uploads + kRedacted : rawPath;
}

} // namespace

LoggedRequest LoggedRequest::redacted() const
{
    LoggedRequest clean = *this;
    for (auto &[name, value] : clean.headers) {
        const QString headerName = QString::fromLatin1(name);
        if (headerName.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0) {
            value = redactCookies(value);
        } else if (!isHarmlessName(headerName)) {
            value = kRedacted;
        }
    }
    clean.rawPath = redactPath(rawPath);
    clean.rawQuery = redactPairs(rawQuery);
    clean.target = target.contains('?') ? clean.rawPath + '?' + clean.rawQuery : clean.rawPath;
    clean.body = redactBody(body, header("Content-Type"));
    return clean;
}

QJsonObject LoggedRequest::toJson() const
{
    const LoggedRequest clean = redacted();
    QJsonArray headerList;
    for (const auto &[name, value] : clean.headers) {
        headerList.append(QJsonArray{QString::fromLatin1(name), QString::fromUtf8(value)});
    }
    return QJsonObject{
        {QStringLiteral("sequence"), static_cast<qint64>(clean.sequence)},
        {QStringLiteral("connection_id"), static_cast<qint64>(clean.connectionId)},
        {QStringLiteral("method"), QString::fromLatin1(clean.method)},
        {QStringLiteral("path"), QString::fromUtf8(clean.rawPath)},
        {QStringLiteral("query"), QString::fromUtf8(clean.rawQuery)},
        {QStringLiteral("headers"), headerList},
        {QStringLiteral("body"), QString::fromUtf8(clean.body)},
        {QStringLiteral("received_at"), Iso8601::formatWithFraction(clean.receivedAt)},
    };
}

void RequestLog::append(const HttpRequest &request, const QDateTime &receivedAt)
{
    LoggedRequest entry;
    entry.sequence = m_nextSequence++;
    entry.connectionId = request.connectionId;
    entry.method = request.method;
    entry.target = request.target;
    entry.rawPath = request.rawPath;
    entry.rawQuery = request.rawQuery;
    entry.headers = request.headers;
    entry.body = request.body;
    entry.receivedAt = receivedAt;
    m_entries.push_back(std::move(entry));
    while (static_cast<int>(m_entries.size()) > m_capacity) {
        m_entries.pop_front();
    }
}

QList<LoggedRequest> RequestLog::entries() const
{
    return QList<LoggedRequest>(m_entries.begin(), m_entries.end());
}

QList<LoggedRequest> RequestLog::matching(const QByteArray &method, const QByteArray &rawPath) const
{
    QList<LoggedRequest> result;
    for (const LoggedRequest &entry : m_entries) {
        if ((method.isEmpty() || entry.method == method) && entry.rawPath == rawPath) {
            result.append(entry);
        }
    }
    return result;
}

std::optional<LoggedRequest> RequestLog::last() const
{
    if (m_entries.empty()) {
        return std::nullopt;
    }
    return m_entries.back();
}

} // namespace quillary::dev
