/*
 * Builds the service's URLs, headers and streamed POST requests; nothing is sent here. The
 * finished LineStreamRequest carries two callbacks that the stream reader calls later, first with
 * the head and then with lines. It keeps no reference to the API client, which is only needed
 * while building.
 */
#include "ServiceStreamRequest.h"

#include "StreamLineSplitter.h"

#include "api/APIError.h"

#include <QJsonDocument>

namespace quillary {

QUrl serviceURL(const APIClient &api, const QString &path, const QueryItems &query)
{
    const std::optional<QUrl> url = api.buildURL(path, query);
    if (!url) {
        throw APIError::badURL();
    }
    return *url;
}

QNetworkRequest serviceRequest(const APIClient &api, const QUrl &url, bool jsonBody, bool eventStream)
{
    QNetworkRequest request(url);
    if (jsonBody) {
        request.setRawHeader("Content-Type", "application/json");
    }
    request.setRawHeader("Origin", api.apiOrigin().toUtf8());
    if (const std::optional<QString> client = api.clientIdentifier()) {
        request.setRawHeader("x-quillary-client", client->toUtf8());
    }
    if (eventStream) {
        request.setRawHeader("Accept", "text/event-stream");
    }
    // Keeps Qt from answering out of a cache set on the network manager.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
}

bool serviceAnsweredOK(const LineStreamHead &head)
{
    return head.isHTTP && head.status == 200;
}

LineStreamRequest serviceEventStreamRequest(const APIClient &api, const QString &path, const QJsonObject &body,
                                            qint64 idleTimeoutMs, CancelToken cancel,
                                            std::function<bool(QByteArrayView payload)> onData)
{
    LineStreamRequest request;
    request.request = serviceRequest(api, serviceURL(api, path), true, true);
    request.method = "POST";
    request.payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.idleTimeoutMs = idleTimeoutMs;
    request.cancel = std::move(cancel);
    // A 200 is read line by line; a 500, say, is collected whole, so its error text ends up in
    // LineStreamResult::body.
    request.onHead = [](const LineStreamHead &head) {
        return serviceAnsweredOK(head) ? LineStreamMode::lines : LineStreamMode::body;
    };
    request.onLine = [onData = std::move(onData)](QByteArrayView line) {
        const std::optional<QByteArrayView> payload = dataPayload(line);
        // A line without a data payload is skipped with true, since false would end the stream.
        // The payload is only a view, so onData must copy what it wants to keep.
        return payload ? onData(*payload) : true;
    };
    return request;
}

} // namespace quillary
