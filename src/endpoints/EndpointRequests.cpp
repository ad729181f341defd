#include "EndpointRequests.h"

#include "platform/JsonReader.h"
#include "store/RecoveryRequestIDs.h"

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

QCoro::Task<void> sendIdempotent(APIClient &client, APIRequest request, QString key, QString requestId,
                                 bool (*settles)(const std::exception_ptr &))
{
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> sending = client.sendRequest(std::move(request));
        co_await std::move(sending);
        RecoveryRequestIDs::shared().release(key, requestId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (settles(failure)) {
            RecoveryRequestIDs::shared().release(key, requestId);
        }
        std::rethrow_exception(failure);
    }
}

QJsonObject answerObject(const QByteArray &body)
{
    return parseJsonObject(body);
}

} // namespace quillary::endpoints
