/*
 * Supplies note images to editors by fetching their bytes over a network manager.
 * processNoteImageSource() builds one shared source whose fetch function runs
 * fetchNoteImageBytes(), a coroutine that yields an empty array on failure.
 */
#include "item/NetworkNoteImageSource.h"

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/NotificationBus.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <QCoroNetworkReply>

namespace quillary {

namespace {

// Both parameters are taken by value, so they live in the coroutine's frame across the wait,
// whatever becomes of the function object that started it.
QCoro::Task<QByteArray> fetchNoteImageBytes(QPointer<QNetworkAccessManager> manager, QUrl url)
{
    if (manager == nullptr) {
        co_return QByteArray();
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    // A redirect must not carry the fetch to a host the address rule would refuse.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = manager->get(request);
    co_await qCoro(reply).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A finished reply can still carry another status, and its body would not be the image asked
    // for.
    QByteArray bytes = reply->error() == QNetworkReply::NoError && status == 200 ? reply->readAll() : QByteArray();
    reply->deleteLater();
    co_return bytes;
}

} // namespace

std::function<QCoro::Task<QByteArray>(QUrl)> networkNoteImageFetch(QNetworkAccessManager *manager)
{
    return [manager = QPointer<QNetworkAccessManager>(manager)](QUrl url) { return fetchNoteImageBytes(manager, std::move(url)); };
}

std::shared_ptr<NoteImageSource> processNoteImageSource()
{
    // Built on the first call and shared by later ones; the base URL is a function, so it is
    // looked up when asked for.
    static const std::shared_ptr<NoteImageSource> source = [] {
        auto s = std::make_shared<NoteImageSource>();
        s->fetch = networkNoteImageFetch(&sharedNetworkAccessManager());
        s->apiBaseURL = [] { return APIClient::apiBaseURL(BundleInfo::shared()); };
        s->bus = &NotificationBus::shared();
        return s;
    }();
    return source;
}

} // namespace quillary
