/*
 * Builds JSON answers and supplies the text for status lines. error() only assembles an object and
 * passes it to json(), so an error carries the same header and the same compact serialization as a
 * successful answer.
 */
#include "HttpResponse.h"

#include <QJsonDocument>

namespace quillary::dev {

HttpResponse HttpResponse::json(int status, const QJsonObject &object)
{
    HttpResponse response;
    response.status = status;
    response.addHeader("Content-Type", "application/json");
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

HttpResponse HttpResponse::error(int status, const QString &code, const QString &message, const QJsonObject &extra)
{
    // The extra fields go in first because insert() replaces an existing key: extra {"error": "x"}
    // with code "not_found" ends up as "not_found".
    QJsonObject object = extra;
    object.insert(QStringLiteral("error"), code);
    // An empty message adds no key at all, so a "message" that came in through extra stays as it
    // was.
    if (!message.isEmpty()) {
        object.insert(QStringLiteral("message"), message);
    }
    return json(status, object);
}

QByteArray reasonPhrase(int status)
{
    // An unlisted code, such as 418, falls to the default and still gives a non-empty phrase for
    // the status line.
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

} // namespace quillary::dev
