/*
 * Finds out where an item's media file is stored, without downloading it. The request goes
 * straight to the network access manager instead of through sendRequest, so timeout, headers and
 * error mapping are handled here. The service is expected to answer with a 302, whose Location is
 * resolved, checked and returned; other outcomes become exceptions.
 */
#include "api/APIClient.h"

#include "api/APIError.h"
#include "api/TransportError.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <memory>

namespace quillary {

namespace {

constexpr int MediaRequestTimeoutMs = 60'000;

QNetworkRequest mediaRequest(const QUrl &url, const QString &origin, const std::optional<QString> &client)
{
    QNetworkRequest request(url);
    // The storage location is what we want, not the file: the redirect is read, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt counts this in milliseconds without any bytes transferred, so it limits a stall of 60
    // seconds and not the total duration.
    request.setTransferTimeout(MediaRequestTimeoutMs);
    request.setRawHeader("Origin", origin.toUtf8());
    if (client) {
        request.setRawHeader("x-quillary-client", client->toUtf8());
    }
    return request;
}

// No name lookup takes place: apart from "localhost", the host must be a literal loopback address
// such as ::1. Another host name parses to a null address and is refused.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The player and the downloads open this URL: a service answer must not point them at a plain
// http host elsewhere or at a local file.
bool isAcceptableMediaURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

// A missing HTTP status means that no HTTP answer arrived, so the network error decides. With a
// status, 401 is singled out and only a 302 with an acceptable Location succeeds; a 307, or a 302
// whose target is refused, ends in the http error carrying that code.
QUrl readMediaAnswer(QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply.error() != QNetworkReply::NoError) {
            throw TransportError(TransportError::codeFor(reply.error()));
        }
        throw APIError::http(0, QStringLiteral("No media file."));
    }
    const int code = status.toInt();
    if (code == 401) {
        throw APIError::unauthorized();
    }
    if (code == 302 && reply.hasRawHeader("Location")) {
        const QUrl location = QUrl(QString::fromUtf8(reply.rawHeader("Location")), QUrl::StrictMode);
        // A relative Location has no host of its own, so it is resolved first and the check runs
        // on the result.
        const QUrl target = location.isRelative() ? reply.url().resolved(location) : location;
        if (location.isValid() && isAcceptableMediaURL(target)) {
            return target;
        }
    }
    throw APIError::http(code, QStringLiteral("No media file."));
}

// The coroutine can resume from within the reply's own finished signal, where Qt forbids deleting
// the reply directly; deleteLater waits for the event loop.
struct LaterDelete {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

} // namespace

QCoro::Task<QUrl> APIClient::mediaFileURL(QString itemId)
{
    const std::optional<QUrl> url = buildURL(path({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("file")}),
                                             {{QStringLiteral("inline"), QStringLiteral("1")}});
    if (!url) {
        throw APIError::badURL();
    }
    const QNetworkRequest request = mediaRequest(*url, apiOrigin(), clientIdentifier());
    // Owns the reply across the suspension, so it is released on return and on a throw from
    // readMediaAnswer alike.
    const std::unique_ptr<QNetworkReply, LaterDelete> reply(networkAccessManager()->get(request));
    QNetworkReply *replyPointer = reply.get();
    co_await replyPointer;
    QUrl target = readMediaAnswer(*reply);
    co_return target;
}

} // namespace quillary
