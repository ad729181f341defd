#include "RequestLog.h"

#include "platform/Iso8601.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace quillary::dev {

namespace {

const QByteArray kRedacted = QByteArrayLiteral("[redacted]");

// A name (header, JSON member, query or form field) whose value is a secret, judged by the parts
// of its words (split at "-", "_", "." and case changes), whether a part stands alone or is joined
// to others: "access_token", "accessToken" and "accesstoken" alike, "sessionid", "secretkey",
// "X-Refresh". A word holding one of the long parts anywhere is secret. A short part ("key",
// "code", "auth", ...) must be the word, close it ("apikey", "oauth"), or open it before another
// part or an "id" ("keyid", "authcode"), so "keyboard", "author" and "side" are not secret. An
// idempotency key only names a request. In a query or form, the OAuth round trip's "state" is
// secret too.
bool isSecretName(const QString &name, bool inQuery = false)
{
    static const QRegularExpression wordBreak(QStringLiteral("[-_ .]+|(?<=[a-z0-9])(?=[A-Z])"));
    static const QStringList longParts = {
        QStringLiteral("token"),    QStringLiteral("secret"),     QStringLiteral("session"),   QStringLiteral("password"),
        QStringLiteral("passwd"),   QStringLiteral("refresh"),    QStringLiteral("access"),    QStringLiteral("signature"),
        QStringLiteral("cookie"),   QStringLiteral("credential"), QStringLiteral("authoriz"),  QStringLiteral("authentic"),
        QStringLiteral("ticket"),   QStringLiteral("verifier"),   QStringLiteral("bearer"),    QStringLiteral("apikey"),
        QStringLiteral("csrf"),     QStringLiteral("xsrf"),       QStringLiteral("passphrase"),
    };
    static const QStringList shortParts = {
        QStringLiteral("key"), QStringLiteral("code"), QStringLiteral("auth"), QStringLiteral("sid"), QStringLiteral("jwt"),
        QStringLiteral("otp"), QStringLiteral("pwd"),  QStringLiteral("sig"),  QStringLiteral("pass"),
    };
    static const QStringList harmlessWords = {
        QStringLiteral("encode"), QStringLiteral("decode"), QStringLiteral("unicode"), QStringLiteral("monkey"),
        QStringLiteral("bypass"), QStringLiteral("compass"),
    };
    const auto isPart = [](const QString &text) {
        if (text == QLatin1String("id") || text == QLatin1String("ids") || text == QLatin1String("s")
            || shortParts.contains(text)) {
            return true;
        }
        for (const QString &part : longParts) {
            if (text.contains(part)) {
                return true;
            }
        }
        return false;
    };
    const QStringList words = name.split(wordBreak, Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString word = words.at(i).toLower();
        if (inQuery && word == QLatin1String("state")) {
            return true;
        }
        if (harmlessWords.contains(word)) {
            continue;
        }
        for (const QString &part : longParts) {
            if (word.contains(part)) {
                return true;
            }
        }
        const bool idempotency = word.startsWith(QLatin1String("idempotency"))
            || (i > 0 && words.at(i - 1).compare(QLatin1String("idempotency"), Qt::CaseInsensitive) == 0);
        for (const QString &part : shortParts) {
            if (idempotency && part == QLatin1String("key")) {
                continue;
            }
            if (word.endsWith(part) || (word.startsWith(part) && isPart(word.mid(part.size())))) {
                return true;
            }
        }
    }
    return false;
}

// Secret words that may hide in a body that is neither JSON nor a form.
bool mentionsSecret(const QByteArray &text)
{
    const QByteArray lower = text.toLower();
    for (const char *word : {"password", "passwd", "secret", "token", "cookie", "session", "code", "credential", "ticket", "jwt",
                             "csrf", "verifier", "signature", "refresh", "access", "auth", "apikey"}) {
        if (lower.contains(word)) {
            return true;
        }
    }
    return false;
}

QJsonValue redactJson(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            it.value() = isSecretName(it.key()) ? QJsonValue(QString::fromLatin1(kRedacted)) : redactJson(it.value());
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it) {
            *it = redactJson(*it);
        }
        return array;
    }
    return value;
}

// "a=1&b=2" with the values of secret names replaced; names and order stay.
QByteArray redactPairs(const QByteArray &pairs)
{
    QByteArrayList parts = pairs.split('&');
    for (QByteArray &part : parts) {
        const qsizetype equals = part.indexOf('=');
        const QByteArray name = equals < 0 ? part : part.left(equals);
        const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray(name).replace('+', ' ')));
        if (equals >= 0 && isSecretName(decoded, true)) {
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
        const QJsonValue clean = redactJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
        return clean.isObject() ? QJsonDocument(clean.toObject()).toJson(QJsonDocument::Compact)
                                : QJsonDocument(clean.toArray()).toJson(QJsonDocument::Compact);
    }
    if (contentType && contentType->trimmed().toLower().startsWith("application/x-www-form-urlencoded")) {
        return redactPairs(body);
    }
    // Unreadable JSON or other text that names a secret cannot be cleaned field by field.
    return mentionsSecret(body) ? kRedacted : body;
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
        } else if (isSecretName(headerName)) {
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
