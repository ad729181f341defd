/*
 * Looks up and decodes the parts of a parsed request. Lookups walk the lists in received order and
 * return the first match; header names and list tokens ignore case, query and cookie names do not.
 * decodeTarget() must run before query() can find anything.
 */
#include "HttpRequest.h"

namespace quillary::dev {

namespace {

QString decodeFormComponent(QByteArray raw)
{
    // Plus signs go first: decoding first would also turn an escaped plus into a blank. "a+b%2Bc"
    // gives "a b+c".
    raw.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

bool hasToken(const QByteArray &headerList, const QByteArray &token)
{
    for (const QByteArray &part : headerList.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<QByteArray> headerValue(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> HttpRequest::query(const QString &name) const
{
    for (const auto &[key, value] : queryItems) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> HttpRequest::cookie(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare("Cookie", Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const QByteArray &pair : value.split(';')) {
            const int eq = pair.indexOf('=');
            // A pair without a name is skipped. The first "=" splits, so "t=a=b" gives "a=b" for
            // t.
            if (eq > 0 && pair.left(eq).trimmed() == name) {
                return pair.mid(eq + 1).trimmed();
            }
        }
    }
    return std::nullopt;
}

bool HttpRequest::wantsKeepAlive() const
{
    // A missing header becomes an empty list without tokens, so each version falls back to its
    // default.
    const QByteArray connection = header("Connection").value_or(QByteArray());
    if (version == "HTTP/1.0") {
        return hasToken(connection, "keep-alive");
    }
    return !hasToken(connection, "close");
}

void HttpRequest::decodeTarget()
{
    pathSegments.clear();
    const QList<QByteArray> parts = rawPath.split('/');
    // The path always starts with "/", so the first part is empty.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Decoding after the split keeps an escaped slash inside its segment: "/api/x%2Fy" gives
        // "api" and "x/y", and "/" gives one empty segment.
        pathSegments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(i))));
    }
    queryItems.clear();
    if (rawQuery.isEmpty()) {
        return;
    }
    for (const QByteArray &pair : rawQuery.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const int eq = pair.indexOf('=');
        // "a" and "a=" both yield an item with an empty value.
        if (eq < 0) {
            queryItems.append({decodeFormComponent(pair), QString()});
        } else {
            queryItems.append({decodeFormComponent(pair.left(eq)), decodeFormComponent(pair.mid(eq + 1))});
        }
    }
}

} // namespace quillary::dev
