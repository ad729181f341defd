/*
 * Reads, creates and deletes share links and renames conversations, each with one request sent
 * through sendRequest. Fetch and create address the link by its item, optionally narrowed to one
 * output, and decode the same envelope; they differ in what a missing link means. Delete addresses
 * the share by its own id, and both it and rename ignore the answer's body.
 */
#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "api/APIError.h"

namespace quillary {

namespace {

QString sharePath(const QString &itemId)
{
    return APIClient::path({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("share")});
}

APIRequest fetchShareRequest(const QString &itemId, const std::optional<QString> &outputId, const CancelToken &cancel)
{
    APIRequest r = endpoints::request("GET", sharePath(itemId), cancel);
    // Without an output id the parameter is left out altogether, so the request concerns the item
    // itself. A present but empty id is still sent.
    if (outputId) {
        r.query.append({QStringLiteral("output_id"), *outputId});
    }
    return r;
}

APIRequest createShareRequest(const QString &itemId, const std::optional<QString> &outputId, const CancelToken &cancel)
{
    QJsonObject body;
    // The same optional id as in the fetch, carried in the JSON body here; without it the body is
    // an empty object.
    if (outputId) {
        body.insert(QStringLiteral("output_id"), *outputId);
    }
    return endpoints::jsonRequest("POST", sharePath(itemId), body, cancel);
}

ShareLink requiredLink(const QByteArray &body)
{
    const auto link = ShareLink::fromEnvelope(endpoints::answerObject(body));
    if (!link) {
        // The status 500 is made up here: the request itself did not fail, but a create has
        // nothing to return without a link, so callers handle it like any other HTTP error.
        throw APIError::http(500, QStringLiteral("No link in response."));
    }
    return *link;
}

} // namespace

QCoro::Task<std::optional<ShareLink>> APIClient::fetchShareLink(QString itemId, std::optional<QString> outputId, CancelToken cancel)
{
    APIRequest request = fetchShareRequest(itemId, outputId, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    // None is a normal result here and means that the answer held no link; failures of the request
    // arrive as exceptions.
    std::optional<ShareLink> link = ShareLink::fromEnvelope(endpoints::answerObject(body));
    co_return link;
}

QCoro::Task<ShareLink> APIClient::createShareLink(QString itemId, std::optional<QString> outputId, CancelToken cancel)
{
    APIRequest request = createShareRequest(itemId, outputId, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    ShareLink link = requiredLink(body);
    co_return link;
}

QCoro::Task<void> APIClient::deleteShareLink(QString shareId, CancelToken cancel)
{
    APIRequest request = endpoints::request("DELETE", path({QStringLiteral("api"), QStringLiteral("shares"), shareId}), cancel);
    // Success is simply that nothing was thrown; the body is dropped.
    co_await sendRequest(std::move(request));
}

QCoro::Task<void> APIClient::renameConversation(QString conversationId, QString title, CancelToken cancel)
{
    APIRequest request = endpoints::jsonRequest("PATCH", path({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("conversations"), conversationId}),
                                                QJsonObject{{QStringLiteral("title"), title}}, cancel);
    co_await sendRequest(std::move(request));
}

} // namespace quillary
