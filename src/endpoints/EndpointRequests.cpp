#include "EndpointRequests.h"

#include "platform/JsonReader.h"

namespace quillary::endpoints {

APIRequest request(const char *method, QString path, const CancelToken &cancel)
{
    APIRequest r;
    r.method = QString::fromLatin1(method);
    r.path = std::move(path);
    r.cancel = cancel;
    return r;
}

APIRequest jsonRequest(const char *method, QString path, QJsonObject body, const CancelToken &cancel)
{
    APIRequest r = request(method, std::move(path), cancel);
    r.body = std::move(body);
    return r;
}

QJsonObject answerObject(const QByteArray &body)
{
    return parseJsonObject(body);
}

} // namespace quillary::endpoints
