#pragma once

#include "HttpRequest.h"

#include <QJsonObject>

namespace quillary::dev {

// A whole answer: status, header fields in the order given (a name may repeat, as Set-Cookie
// does) and a body. Content-Length and Connection are added by the connection when it sends it.
struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;

    HttpResponse &addHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append({name, value});
        return *this;
    }

    // A JSON object body with "Content-Type: application/json".
    static HttpResponse json(int status, const QJsonObject &object);
    // The service's error shape: {"error": code, "message": message (when given), ...extra}.
    static HttpResponse error(int status, const QString &code, const QString &message = QString(),
                              const QJsonObject &extra = QJsonObject());
};

// The reason phrase sent in the status line ("Not Found"); "Unknown" for codes not listed.
QByteArray reasonPhrase(int status);

} // namespace quillary::dev
