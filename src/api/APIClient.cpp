#include "APIClient.h"

#include "api/APIError.h"
#include "api/CookieJar.h"
#include "api/QuotaRefusals.h"
#include "api/ResponseCache.h"
#include "api/RevisionConflict.h"
#include "api/SendOnce.h"
#include "api/TransportError.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/JsonReader.h"
#include "platform/NotificationBus.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QCoreApplication>

#include <QCoroNetworkReply>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcApi, "quillary.api", QtWarningMsg)

#ifndef QUILLARY_DEFAULT_BASE_URL
#define QUILLARY_DEFAULT_BASE_URL "https://api.quillary.app"
#endif

namespace quillary {

namespace {

constexpr double kDefaultTimeoutSeconds = 60.0;

// Characters a path segment may carry as they are (RFC 3986 pchar without "%"), so ordinary
// ids are sent byte for byte.
const QByteArray kSegmentSafe = QByteArrayLiteral(":@!$&'()*+,;=");
// Characters a query value may carry as they are: RFC 3986 query characters without the ones
// that split the query into items ("&", "="), "+" (read as a blank by form decoders) and "#".
const QByteArray kQueryValueSafe = QByteArrayLiteral("!$'()*,;:@/?");

bool hasDotSegment(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            return true;
        }
    }
    return false;
}

// Headers are set in a fixed order; a later header replaces an earlier one of the same name
// (compared without case), keeping the earlier position.
void setHeader(HeaderList &headers, const QByteArray &name, const QByteArray &value)
{
    for (auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry = {name, value};
            return;
        }
    }
    headers.append({name, value});
}

struct Prepared {
    QNetworkRequest request;
    QByteArray payload;
};

Prepared prepare(const APIRequest &request, const QUrl &url, const QString &origin,
                 const std::optional<QString> &clientIdentifier)
{
    Prepared prepared;
    prepared.request = QNetworkRequest(url);
    prepared.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!request.handleCookies) {
        prepared.request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        prepared.request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    HeaderList headers;
    setHeader(headers, "Origin", origin.toUtf8());
    if (clientIdentifier) {
        setHeader(headers, "x-quillary-client", clientIdentifier->toUtf8());
    }
    setHeader(headers, "Accept", "application/json");
    setHeader(headers, "x-quillary-surface", "native_mac");
    for (const auto &[name, value] : request.headers) {
        setHeader(headers, name, value);
    }
    if (request.jsonText) {
        setHeader(headers, "Content-Type", "application/json");
        prepared.payload = *request.jsonText;
    } else if (request.body) {
        setHeader(headers, "Content-Type", "application/json");
        prepared.payload = QJsonDocument(*request.body).toJson(QJsonDocument::Compact);
    }
    for (const auto &[name, value] : headers) {
        prepared.request.setRawHeader(name, value);
    }
    return prepared;
}

// Owns one reply in flight: aborts it on timeout or cancellation and remembers which.
class ReplyWatch {
public:
    enum class Abort { none, timedOut, cancelled };

    ReplyWatch(QNetworkReply *reply, Clock &clock, qint64 timeoutMs, const CancelToken &token, const CancelToken &shutDown)
        : m_reply(reply)
        , m_clock(clock)
        , m_timeoutMs(timeoutMs)
    {
        QPointer<QNetworkReply> guard(reply);
        auto abortFlag = m_abort;
        scheduleTimeout();
        const auto cancel = [guard, abortFlag] {
            // Cancellation may come from another thread; the reply is aborted on its own.
            QMetaObject::invokeMethod(
                guard.data() ? static_cast<QObject *>(guard.data()) : qApp,
                [guard, abortFlag] {
                    if (guard && guard->isRunning()) {
                        *abortFlag = Abort::cancelled;
                        if (guard->error() == QNetworkReply::NoError) {
                            guard->abort();
                        }
                    }
                },
                Qt::AutoConnection);
        };
        m_registration = std::make_unique<CancelRegistration>(token, cancel);
        m_shutDownRegistration = std::make_unique<CancelRegistration>(shutDown, cancel);
    }

    ~ReplyWatch()
    {
        m_clock.cancel(m_timer);
        m_registration.reset();
        m_shutDownRegistration.reset();
        if (m_reply) {
            // Only the awaiting coroutine's connection goes: the reply's other signals carry Qt's
            // own abort to its network thread, and this runs inside abort() when the coroutine
            // resumes from the finished() it emits. Cut those too and the connection stays busy
            // until the service answers.
            QObject::disconnect(m_reply, &QNetworkReply::finished, nullptr, nullptr);
            if (m_reply->isRunning() && m_reply->error() == QNetworkReply::NoError) {
                m_reply->abort();
            }
            m_reply->deleteLater();
        }
    }

    QNetworkReply *reply() const { return m_reply; }
    Abort abort() const { return *m_abort; }

    // The timeout counts again from now: an answer taken a piece at a time, as fast as its
    // reader gets through them, is timed from piece to piece rather than whole.
    void restartTimeout()
    {
        m_clock.cancel(m_timer);
        scheduleTimeout();
    }

private:
    void scheduleTimeout()
    {
        QPointer<QNetworkReply> guard(m_reply);
        auto abortFlag = m_abort;
        // A reply that failed already finishes by itself (its error and its end arrive one after
        // the other from Qt's network thread): aborting it between the two would fail it twice.
        m_timer = m_clock.schedule(m_timeoutMs, [guard, abortFlag] {
            if (guard && guard->isRunning() && guard->error() == QNetworkReply::NoError) {
                *abortFlag = Abort::timedOut;
                guard->abort();
            }
        });
    }

    QPointer<QNetworkReply> m_reply;
    Clock &m_clock;
    qint64 m_timeoutMs = 0;
    int m_timer = 0;
    std::shared_ptr<Abort> m_abort = std::make_shared<Abort>(Abort::none);
    std::unique_ptr<CancelRegistration> m_registration;
    std::unique_ptr<CancelRegistration> m_shutDownRegistration;
};

std::unique_ptr<ReplyWatch> startRequest(QNetworkAccessManager &manager, const APIRequest &request,
                                         const Prepared &prepared, Clock &clock, const CancelToken &shutDown)
{
    QNetworkReply *reply = sendOnceOrRepeatable(manager, prepared.request, request.method.toLatin1(),
                                                request.body || request.jsonText ? std::optional<QByteArray>(prepared.payload)
                                                                                  : std::nullopt);
    const double seconds = request.timeout.value_or(kDefaultTimeoutSeconds);
    return std::make_unique<ReplyWatch>(reply, clock, static_cast<qint64>(seconds * 1000.0), request.cancel, shutDown);
}

// Errors of the connection itself (Qt's connection and proxy ranges), a body that could not be
// sent once more, or an answer that could not be read: whatever status arrived, the answer is
// not whole.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return (code >= QNetworkReply::ConnectionRefusedError && code <= QNetworkReply::UnknownProxyError)
        || error == QNetworkReply::ContentReSendError || error == QNetworkReply::ProtocolFailure;
}

struct Finished {
    bool answered = false;
    int status = 0;
    QByteArray body;
    std::exception_ptr transportError;
};

Finished collect(ReplyWatch &watch)
{
    Finished finished;
    QNetworkReply *reply = watch.reply();
    if (reply == nullptr) {
        finished.transportError = std::make_exception_ptr(TransportError(TransportError::Code::unknown));
        return finished;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports 4xx and 5xx as network errors too; a reply that carries a status is an answer,
    // unless the transport failed after the status arrived (a body cut short).
    if (status.isValid() && watch.abort() == ReplyWatch::Abort::none && !isTransportFailure(reply->error())) {
        finished.answered = true;
        finished.status = status.toInt();
        finished.body = reply->readAll();
        return finished;
    }
    switch (watch.abort()) {
    case ReplyWatch::Abort::cancelled:
        finished.transportError = std::make_exception_ptr(CancelledError());
        break;
    case ReplyWatch::Abort::timedOut:
        finished.transportError = std::make_exception_ptr(TransportError(TransportError::Code::timedOut));
        break;
    case ReplyWatch::Abort::none:
        if (reply->error() == QNetworkReply::NoError) {
            // Finished without an HTTP status (not an HTTP answer): status 0.
            finished.answered = true;
            finished.body = reply->readAll();
        } else if (reply->error() == QNetworkReply::OperationCanceledError) {
            finished.transportError = std::make_exception_ptr(CancelledError());
        } else {
            finished.transportError = std::make_exception_ptr(TransportError(TransportError::codeFor(reply->error())));
        }
        break;
    }
    return finished;
}

// Whether an accepted write may change which items the library or a folder holds, by its method
// and path (ids stand as "*"): what the folders' counts and the library's total follow.
bool changesItemMembership(const QString &method, const QString &path)
{
    struct Write {
        const char *method;
        const char *path;
    };
    static const Write kWrites[] = {
        {"POST", "/api/notes"},
        {"POST", "/api/analyze"},
        {"POST", "/api/import/apple-notes"},
        {"POST", "/api/uploads/finalize"},
        {"POST", "/api/uploads/finalize-document"},
        {"POST", "/api/recordings/live/save"},
        {"POST", "/api/kb/chat/save-sources"},
        {"POST", "/api/kb/chat/research/*/save"},
        {"POST", "/api/kb/chat/attachments/*/save"},
        // The agent files, trashes and writes notes while a run goes on, and undoes them.
        {"POST", "/api/bot/turn"},
        {"POST", "/api/bot/runs/*/respond"},
        {"POST", "/api/bot/runs/*/continue"},
        {"POST", "/api/bot/runs/*/undo"},
        {"POST", "/api/bot/actions/*/undo"},
        {"POST", "/api/bot/drafts/*/save"},
        {"DELETE", "/api/items/*"},
        {"POST", "/api/items/*/restore"},
        {"POST", "/api/items/*/folders"},
        {"DELETE", "/api/items/*/folders/*"},
        // A deleted folder's items go to the Trash with it. Making or renaming a folder moves
        // no item, and the caller shows its answer itself.
        {"DELETE", "/api/folders/*"},
    };
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const Write &write : kWrites) {
        if (method != QLatin1String(write.method)) {
            continue;
        }
        const QStringList pattern = QString::fromLatin1(write.path).split(QLatin1Char('/'));
        if (pattern.size() != segments.size()) {
            continue;
        }
        bool same = true;
        for (qsizetype i = 0; i < pattern.size() && same; ++i) {
            same = pattern[i] == QLatin1String("*") ? !segments[i].isEmpty() : pattern[i] == segments[i];
        }
        if (same) {
            return true;
        }
    }
    return false;
}

std::optional<QString> stringMember(const std::optional<QJsonObject> &body, const char *key)
{
    if (!body) {
        return std::nullopt;
    }
    const QJsonValue v = body->value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Resumes the coroutine waiting in waiter on a later turn of the event loop, never inside the
// call that woke it; a frame that went meanwhile has cleared its handle.
template <typename Waiter>
void resumeLater(std::shared_ptr<Waiter> waiter)
{
    QMetaObject::invokeMethod(
        qApp,
        [waiter = std::move(waiter)] {
            if (const std::coroutine_handle<> handle = std::exchange(waiter->handle, {})) {
                handle.resume();
            }
        },
        Qt::QueuedConnection);
}

} // namespace

APIClient &APIClient::shared()
{
    static APIClient *client = new APIClient(&sharedNetworkAccessManager(), &sharedCookieJar(), &NotificationBus::shared(),
                                             &BundleInfo::shared(), &Clock::shared());
    return *client;
}

APIClient::APIClient(QNetworkAccessManager *manager, CookieJar *cookieJar, NotificationBus *bus, BundleInfo *bundle,
                     Clock *clock, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_cookieJar(cookieJar)
    , m_bus(bus)
    , m_bundle(bundle)
    , m_clock(clock)
    , m_clientIdentifier(computeClientIdentifier(*bundle))
{
}

APIClient::~APIClient()
{
    shutDown();
}

void APIClient::shutDown()
{
    // Tasks resume inside this call and end; any request they try next is refused.
    m_shutDown.cancel();
    // Reads waiting for a slot end too.
    wakeReadWaiters(true);
}

struct APIClient::ReadSlotWait {
    APIClient *client;
    std::shared_ptr<ReadWaiter> waiter;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        waiter->handle = handle;
        client->m_readWaiters.push_back(waiter);
    }
    void await_resume() const noexcept {}
};

void APIClient::wakeReadWaiters(bool all)
{
    while (!m_readWaiters.empty()) {
        std::shared_ptr<ReadWaiter> waiter = std::move(m_readWaiters.front());
        m_readWaiters.pop_front();
        if (!waiter->handle) {
            continue;
        }
        resumeLater(std::move(waiter));
        if (!all) {
            return;
        }
    }
}

QCoro::Task<void> APIClient::takeReadSlot(CancelToken cancel)
{
    QPointer<APIClient> self(this);
    if (m_readsInFlight >= kReadSlots) {
        // A cancellation (from any thread) wakes the waiting reads, and the cancelled one ends.
        const CancelRegistration wake(cancel, [self] {
            QMetaObject::invokeMethod(
                qApp, [self] {
                    if (self) {
                        self->wakeReadWaiters(true);
                    }
                },
                Qt::QueuedConnection);
        });
        while (self && !cancel.isCancelled() && !m_shutDown.isCancelled() && m_readsInFlight >= kReadSlots) {
            const auto waiter = std::make_shared<ReadWaiter>();
            // A frame destroyed while it waits is never resumed.
            const std::shared_ptr<void> leave(nullptr, [waiter](void *) { waiter->handle = {}; });
            // A named awaiter: GCC 12 destroys a temporary one holding a shared_ptr twice.
            ReadSlotWait wait{this, waiter};
            co_await wait;
        }
    }
    if (!self) {
        throw CancelledError();
    }
    if (cancel.isCancelled() || m_shutDown.isCancelled()) {
        // A slot this read was woken for goes to the next one.
        if (m_readsInFlight < kReadSlots) {
            wakeReadWaiters(false);
        }
        throw CancelledError();
    }
    ++m_readsInFlight;
}

void APIClient::giveBackReadSlot()
{
    --m_readsInFlight;
    wakeReadWaiters(false);
}

QString APIClient::defaultBaseURL()
{
    return QStringLiteral(QUILLARY_DEFAULT_BASE_URL);
}

namespace {

// One to maxLength ASCII digits and nothing else. Checked by hand: this runs at every start,
// and a regular expression there would compile the pattern engine into memory for two checks.
bool isClientNumber(QStringView text, qsizetype maxLength)
{
    return !text.isEmpty() && text.size() <= maxLength
           && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// "1.2" or "1.2.3", each part one to three digits.
bool isClientVersion(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    return (parts.size() == 2 || parts.size() == 3)
           && std::all_of(parts.begin(), parts.end(), [](QStringView part) { return isClientNumber(part, 3); });
}

} // namespace

std::optional<QString> APIClient::computeClientIdentifier(const BundleInfo &bundle)
{
    const auto version = bundle.string(QString::fromLatin1(BundleInfo::kShortVersion));
    const auto build = bundle.string(QString::fromLatin1(BundleInfo::kBuild));
    if (!version || !build || !isClientVersion(*version) || !isClientNumber(*build, 6)) {
        return std::nullopt;
    }
    // This client never runs as an app extension, so the platform word is always "mac".
    return QStringLiteral("mac/%1 (%2)").arg(*version, *build);
}

QUrl APIClient::apiBaseURL() const
{
    return apiBaseURL(*m_bundle);
}

QUrl APIClient::apiBaseURL(const BundleInfo &bundle)
{
    if (const auto configured = bundle.string(QString::fromLatin1(BundleInfo::kBaseURL))) {
        const QUrl url(*configured, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) {
            return url;
        }
    }
    return QUrl(defaultBaseURL());
}

QString APIClient::apiOrigin() const
{
    const QUrl base = apiBaseURL();
    const QString scheme = base.scheme().isEmpty() ? QStringLiteral("https") : base.scheme();
    const QString host = base.host().isEmpty() ? QUrl(defaultBaseURL()).host() : base.host(QUrl::FullyEncoded);
    QString origin = scheme + QStringLiteral("://") + host;
    if (base.port() != -1) {
        origin += QLatin1Char(':') + QString::number(base.port());
    }
    return origin;
}

bool APIClient::nativeSignupEnabled() const
{
    return m_bundle->boolean(QString::fromLatin1(BundleInfo::kNativeSignupEnabled)).value_or(false);
}

bool APIClient::deferredSignupEnabled() const
{
    return m_bundle->boolean(QString::fromLatin1(BundleInfo::kDeferredSignupEnabled)).value_or(false);
}

QString APIClient::path(std::initializer_list<QString> segments)
{
    QString result;
    for (const QString &segment : segments) {
        result += QLatin1Char('/');
        result += QString::fromLatin1(QUrl::toPercentEncoding(segment, kSegmentSafe));
    }
    return result;
}

QString APIClient::encodeQuery(const QueryItems &query)
{
    QStringList parts;
    parts.reserve(query.size());
    for (const auto &[name, value] : query) {
        parts << QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=')
                + QString::fromLatin1(QUrl::toPercentEncoding(value, kQueryValueSafe));
    }
    return parts.join(QLatin1Char('&'));
}

std::optional<QUrl> APIClient::buildURL(const QString &path, const QueryItems &query) const
{
    // A "." or ".." segment can only come from an id; the URL layer would resolve it into
    // another endpoint, so no URL is built.
    if (hasDotSegment(path)) {
        return std::nullopt;
    }
    QUrl url = apiBaseURL();
    QString basePath = url.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    const QString tail = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    url.setPath(basePath + tail, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        url.setQuery(encodeQuery(query), QUrl::TolerantMode);
    }
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

bool APIClient::hasSessionCookie() const
{
    QString host = apiBaseURL().host();
    if (host.isEmpty()) {
        host = QUrl(defaultBaseURL()).host();
    }
    return !m_cookieJar->cookiesForHost(host).isEmpty();
}

void APIClient::clearSessionCookies()
{
    QString host = apiBaseURL().host();
    if (host.isEmpty()) {
        host = QUrl(defaultBaseURL()).host();
    }
    m_cookieJar->removeCookiesForHost(host);
}

void APIClient::setOffline(bool offline)
{
    // Of two completions racing, only the one that changes the value posts.
    if (m_offline.exchange(offline) != offline) {
        m_bus->post(QString::fromLatin1(Notifications::kOfflineChanged));
    }
}

// What every request passes before it goes out: a cancelled request or a client shut down goes
// no further, and a read waits for one of the read slots. The slot goes back when the returned
// holder is released.
QCoro::Task<std::shared_ptr<void>> APIClient::enterRequest(CancelToken cancel, bool read)
{
    cancel.throwIfCancelled();
    m_shutDown.token().throwIfCancelled();
    QPointer<APIClient> self(this);
    if (read) {
        QCoro::Task<void> taking = takeReadSlot(cancel);
        co_await std::move(taking);
    }
    co_return std::shared_ptr<void>(nullptr, [self, read](void *) {
        if (read && self) {
            self->giveBackReadSlot();
        }
    });
}

QCoro::Task<QByteArray> APIClient::sendRequest(APIRequest request)
{
    const std::optional<QUrl> url = buildURL(request.path, request.query);
    if (!url) {
        throw APIError::badURL();
    }
    // Given back when the reply ends, or when this task ends without one.
    QCoro::Task<std::shared_ptr<void>> entering = enterRequest(request.cancel, request.method == QLatin1String("GET"));
    const std::shared_ptr<void> slotGiven = co_await std::move(entering);
    const Prepared prepared = prepare(request, *url, apiOrigin(), m_clientIdentifier);
    std::unique_ptr<ReplyWatch> watch = startRequest(*m_manager, request, prepared, *m_clock, m_shutDown.token());
    co_await watch->reply();
    Finished finished = collect(*watch);
    watch.reset();
    if (!finished.answered) {
        QByteArray cached = handleTransportError(finished.transportError, request, *url);
        co_return cached;
    }
    QByteArray body = mapResponse(finished.body, finished.status, request.method, request.path, *url, request.cacheWrite);
    if (changesItemMembership(request.method, request.path)) {
        Q_EMIT itemsChanged();
    }
    co_return body;
}

void APIClient::noteAcceptedWrite(const QByteArray &method, const QUrl &url)
{
    QString basePath = apiBaseURL().path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    QString path = url.path(QUrl::FullyEncoded);
    if (!basePath.isEmpty()) {
        if (!path.startsWith(basePath + QLatin1Char('/'))) {
            return;
        }
        path = path.mid(basePath.size());
    }
    if (changesItemMembership(QString::fromLatin1(method), path)) {
        Q_EMIT itemsChanged();
    }
}

namespace {

// A coroutine waiting for news of one reply (data, its status or its end).
struct ReplyWaiter {
    std::coroutine_handle<> handle;
};

// Holds no owning pointer: GCC 12 destroys a temporary awaiter twice. The waiter outlives it.
struct ReplyNews {
    ReplyWaiter *waiter;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
};

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

struct AnswerPieces::State {
    std::unique_ptr<ReplyWatch> watch;
    std::shared_ptr<void> slot;
    std::shared_ptr<ReplyWaiter> waiter = std::make_shared<ReplyWaiter>();
    QList<QMetaObject::Connection> connections;

    // Every signal of news resumes the waiting coroutine after the signal's own turn, so that
    // what the coroutine does next (even dropping the reply) never runs inside the reply's
    // emission.
    void watchReply()
    {
        QNetworkReply *reply = watch->reply();
        const auto wake = [waiter = waiter] { resumeLater(waiter); };
        connections.append(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake));
        connections.append(QObject::connect(reply, &QNetworkReply::readyRead, reply, wake));
        connections.append(QObject::connect(reply, &QNetworkReply::finished, reply, wake));
    }

    ~State()
    {
        for (const QMetaObject::Connection &connection : std::as_const(connections)) {
            QObject::disconnect(connection);
        }
        waiter->handle = {};
    }
};

AnswerPieces::AnswerPieces(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

AnswerPieces::~AnswerPieces() = default;

QCoro::Task<QByteArray> AnswerPieces::next()
{
    for (;;) {
        QNetworkReply *reply = m_state->watch->reply();
        if (reply == nullptr) {
            throw TransportError(TransportError::Code::unknown);
        }
        if (reply->bytesAvailable() > 0) {
            m_state->watch->restartTimeout();
            co_return reply->read(kPieceBytes);
        }
        if (reply->isFinished()) {
            const Finished finished = collect(*m_state->watch);
            if (!finished.answered) {
                std::rethrow_exception(finished.transportError);
            }
            co_return QByteArray();
        }
        co_await ReplyNews{m_state->waiter.get()};
    }
}

QCoro::Task<std::unique_ptr<AnswerPieces>> APIClient::openRequest(APIRequest request)
{
    request.offlineFallback = false;
    request.cacheWrite = false;
    const std::optional<QUrl> url = buildURL(request.path, request.query);
    if (!url) {
        throw APIError::badURL();
    }
    QCoro::Task<std::shared_ptr<void>> entering = enterRequest(request.cancel, request.method == QLatin1String("GET"));
    auto state = std::make_unique<AnswerPieces::State>();
    state->slot = co_await std::move(entering);
    const Prepared prepared = prepare(request, *url, apiOrigin(), m_clientIdentifier);
    state->watch = startRequest(*m_manager, request, prepared, *m_clock, m_shutDown.token());
    QNetworkReply *reply = state->watch->reply();
    // Made in this turn: nothing of the answer has been read yet.
    reply->setReadBufferSize(AnswerPieces::kPieceBytes);
    state->watchReply();
    while (!reply->isFinished() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        co_await ReplyNews{state->waiter.get()};
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || !isSuccess(status.toInt())) {
        // Not an answer to read piece by piece: taken whole, as sendRequest takes it.
        QByteArray head;
        while (!reply->isFinished()) {
            head += reply->readAll();
            co_await ReplyNews{state->waiter.get()};
        }
        Finished finished = collect(*state->watch);
        if (!finished.answered) {
            handleTransportError(finished.transportError, request, *url);
        }
        finished.body.prepend(head);
        mapResponse(finished.body, finished.status, request.method, request.path, *url, false);
        // mapResponse throws for every status outside 2xx.
        throw TransportError(TransportError::Code::unknown);
    }
    mapResponse(QByteArray(), status.toInt(), request.method, request.path, *url, false);
    co_return std::make_unique<AnswerPieces>(std::move(state));
}

QByteArray APIClient::handleTransportError(const std::exception_ptr &error, const APIRequest &request, const QUrl &url)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &transport) {
        if (transport.isOffline()) {
            setOffline(true);
        }
        if (request.offlineFallback && request.method == QLatin1String("GET")
            && ResponseCache::keepsAnswersOf(request.path)) {
            const auto cached = ResponseCache::read(ResponseCache::keyForGet(url.toString(QUrl::FullyEncoded)));
            if (cached) {
                return *cached;
            }
        }
        throw;
    }
    // Cancellations and anything else reach the caller unchanged.
}

QByteArray APIClient::mapResponse(const QByteArray &body, int status, const QString &method, const QString &path,
                                  const QUrl &url, bool cacheWrite)
{
    setOffline(false);

    if (status >= 200 && status <= 299) {
        if (method == QLatin1String("GET") && cacheWrite && ResponseCache::keepsAnswersOf(path)) {
            ResponseCache::writeLater(ResponseCache::keyForGet(url.toString(QUrl::FullyEncoded)), body);
        }
        return body;
    }

    if (status == 401) {
        if (!path.startsWith(QLatin1String("/api/auth/"))) {
            m_bus->post(QString::fromLatin1(Notifications::kSessionExpired));
        }
        throw APIError::unauthorized();
    }

    const std::optional<QJsonObject> errorBody = jsonObjectIfAny(body);
    const std::optional<QString> code = stringMember(errorBody, "error");

    if (status == 403 && code == QLatin1String("email_verification_required")) {
        m_bus->post(QString::fromLatin1(Notifications::kEmailVerificationRequired));
    }
    if (method == QLatin1String("POST") && path == QLatin1String("/api/account/delete") && status == 503
        && code == QLatin1String("recovery_pending") && errorBody
        && errorBody->value(QLatin1String("accountRemoved")) == QJsonValue(true)) {
        throw APIError::accountRemovedRecoveryPending();
    }
    if (status == 409 && code == QLatin1String("scope_changed")) {
        throw APIError::recoveryScopeChanged();
    }
    if (auto message = parseVerificationRequiredForAI(status, errorBody)) {
        throw APIError::verificationRequiredForAI(*message);
    }
    if (status == 409) {
        if (auto trash = parseTrashConflict(errorBody)) {
            throw *trash;
        }
        if (code == QLatin1String("revision_conflict")) {
            if (auto conflict = parseRevisionConflict(errorBody)) {
                throw APIError::revisionConflict(*conflict);
            }
        }
    }
    if (status == 429 && path == QLatin1String("/api/auth/forgot-password") && code == QLatin1String("rate_limited")) {
        throw APIError::rateLimited(integralNumber(errorBody->value(QLatin1String("retry_after_sec"))));
    }
    if (auto usage = parseUsageRefusal(status, errorBody)) {
        throw APIError::usageLimited(*usage);
    }
    if (auto minutes = parseMinutesRefusal(status, errorBody)) {
        throw APIError::minutesExhausted(*minutes);
    }
    if (auto cap = parseCapError(status, errorBody)) {
        throw APIError::cap(*cap);
    }
    // The machine code is kept beside the message: the service's "error", else its "code".
    const std::optional<QString> machineCode = code ? code : stringMember(errorBody, "code");
    const std::optional<QString> message = stringMember(errorBody, "message");
    throw APIError::http(status, message ? message : code, machineCode);
}

} // namespace quillary
