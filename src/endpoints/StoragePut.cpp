#include "StoragePut.h"

#include "api/TransportError.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <QCoroNetworkReply>

#include <array>

namespace quillary::endpoints {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> serviceTransferURL(const QString &text, const char *secureScheme, const char *plainScheme)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String(secureScheme) || (scheme == QLatin1String(plainScheme) && isLoopbackHost(url.host()))) {
        return url;
    }
    return std::nullopt;
}

namespace {

// Aborts the reply after timeoutMs without progress, or when the token is cancelled, and
// remembers which of the two it was.
class PutWatch {
public:
    enum class Abort { none, timedOut, cancelled };

    PutWatch(QNetworkReply *reply, Clock &clock, qint64 timeoutMs, const CancelToken &token)
        : m_reply(reply)
        , m_state(std::make_shared<State>(State{&clock, timeoutMs, 0, Abort::none, QPointer<QNetworkReply>(reply)}))
    {
        arm(m_state);
        const auto state = m_state;
        const auto restart = [state](qint64, qint64) { arm(state); };
        m_progress = {QObject::connect(reply, &QNetworkReply::uploadProgress, reply, restart),
                      QObject::connect(reply, &QNetworkReply::downloadProgress, reply, restart)};
        m_registration = std::make_unique<CancelRegistration>(token, [state] {
            // Cancellation may come from another thread; the reply is aborted on its own.
            QObject *context = state->reply ? static_cast<QObject *>(state->reply.data()) : QCoreApplication::instance();
            QMetaObject::invokeMethod(
                context,
                [state] {
                    if (state->reply && state->reply->isRunning()) {
                        state->abort = Abort::cancelled;
                        state->reply->abort();
                    }
                },
                Qt::AutoConnection);
        });
    }

    ~PutWatch()
    {
        m_state->clock->cancel(m_state->timer);
        m_state->timer = 0;
        m_registration.reset();
        if (m_reply) {
            // Only this watch's connections and the awaiting coroutine's go: Qt's own carry the
            // abort to its network thread, and this can run inside abort() itself (the coroutine
            // resumes from the finished() it emits). Cut those and the connection stays busy.
            for (const QMetaObject::Connection &connection : m_progress) {
                QObject::disconnect(connection);
            }
            QObject::disconnect(m_reply, &QNetworkReply::finished, nullptr, nullptr);
            if (m_reply->isRunning()) {
                m_reply->abort();
            }
            m_reply->deleteLater();
        }
    }

    PutWatch(const PutWatch &) = delete;
    PutWatch &operator=(const PutWatch &) = delete;

    QNetworkReply *reply() const { return m_reply; }
    Abort abort() const { return m_state->abort; }

private:
    struct State {
        Clock *clock;
        qint64 timeoutMs;
        int timer;
        Abort abort;
        QPointer<QNetworkReply> reply;
    };

    static void arm(const std::shared_ptr<State> &state)
    {
        if (state->timer != 0) {
            state->clock->cancel(state->timer);
        }
        const std::weak_ptr<State> weak = state;
        state->timer = state->clock->schedule(state->timeoutMs, [weak] {
            const auto alive = weak.lock();
            if (alive && alive->reply && alive->reply->isRunning()) {
                alive->abort = Abort::timedOut;
                alive->reply->abort();
            }
        });
    }

    QPointer<QNetworkReply> m_reply;
    std::array<QMetaObject::Connection, 2> m_progress;
    std::shared_ptr<State> m_state;
    std::unique_ptr<CancelRegistration> m_registration;
};

QNetworkRequest storageRequest(const QUrl &url, const QByteArray &contentType)
{
    QNetworkRequest request(url);
    // A signed location answers for itself; a redirect elsewhere is an answer, not a hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return request;
}

std::unique_ptr<PutWatch> startPut(QNetworkAccessManager &manager, Clock &clock, const QNetworkRequest &request,
                                   StoragePutBody &body, qint64 timeoutMs, const CancelToken &cancel)
{
    QNetworkReply *reply = nullptr;
    if (body.device) {
        body.device->seek(0);
        reply = manager.put(request, body.device.get());
        // The reply reads the device until it is done; it owns it from here.
        body.device.release()->setParent(reply);
    } else {
        reply = manager.put(request, body.bytes);
    }
    return std::make_unique<PutWatch>(reply, clock, timeoutMs, cancel);
}

int readStatus(const PutWatch &watch)
{
    QNetworkReply *reply = watch.reply();
    if (reply == nullptr) {
        throw TransportError(TransportError::Code::unknown);
    }
    switch (watch.abort()) {
    case PutWatch::Abort::cancelled:
        throw CancelledError();
    case PutWatch::Abort::timedOut:
        throw TransportError(TransportError::Code::timedOut);
    case PutWatch::Abort::none:
        break;
    }
    // Qt reports 4xx and 5xx as network errors too; a reply that carries a status is an answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        return status.toInt();
    }
    if (reply->error() == QNetworkReply::NoError) {
        return 0;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        throw CancelledError();
    }
    throw TransportError(TransportError::codeFor(reply->error()));
}

} // namespace

QCoro::Task<int> putToStorage(QNetworkAccessManager *manager, Clock *clock, QUrl url, QByteArray contentType,
                              StoragePutBody body, qint64 timeoutMs, CancelToken cancel)
{
    cancel.throwIfCancelled();
    const QNetworkRequest request = storageRequest(url, contentType);
    std::unique_ptr<PutWatch> watch = startPut(*manager, *clock, request, body, timeoutMs, cancel);
    QNetworkReply *reply = watch->reply();
    co_await reply;
    const int status = readStatus(*watch);
    watch.reset();
    co_return status;
}

} // namespace quillary::endpoints
