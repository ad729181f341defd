#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillary::dev {

// Header fields in the order they were received (or are to be sent), names in their original case.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// First value of a header, matched case-insensitively; none when absent.
std::optional<QByteArray> headerValue(const HttpHeaders &headers, const QByteArray &name);

// One parsed HTTP/1.x request as the server received it.
struct HttpRequest {
    QByteArray method;                // as sent ("GET", "POST", ...)
    QByteArray target;                // the raw request target ("/api/x%2Fy?q=1")
    QByteArray rawPath;               // target up to "?", not decoded
    QByteArray rawQuery;              // after "?", not decoded; empty when none
    QByteArray version;               // "HTTP/1.1" or "HTTP/1.0"
    HttpHeaders headers;
    QByteArray body;                  // de-chunked when it came chunked
    QByteArray rawHead;               // request line and header section exactly as received

    QStringList pathSegments;         // rawPath split at "/", each percent-decoded (no leading empty one)
    QList<QPair<QString, QString>> queryItems; // decoded ("+" reads as a blank, as in HTML forms)
    QHash<QString, QString> pathParams;        // filled by the router from "{name}" pattern segments

    quint64 connectionId = 0;         // which accepted connection carried it

    std::optional<QByteArray> header(const QByteArray &name) const { return headerValue(headers, name); }
    // First query item of that name; none when absent (an empty value is present).
    std::optional<QString> query(const QString &name) const;
    bool hasQuery(const QString &name) const { return query(name).has_value(); }
    QString param(const QString &name) const { return pathParams.value(name); }
    // The value of a cookie from every Cookie header; none when absent.
    std::optional<QByteArray> cookie(const QByteArray &name) const;
    // HTTP/1.1 keeps the connection unless "Connection: close"; HTTP/1.0 only with "keep-alive".
    bool wantsKeepAlive() const;

    // Fills pathSegments and queryItems from rawPath and rawQuery.
    void decodeTarget();
};

} // namespace quillary::dev
