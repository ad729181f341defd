/*
 * Runs a browser sign-in as one coroutine: signIn makes a random verifier, opens a page that
 * carries only its digest, and suspends on a Pending slot until handleCallback or cancel settles
 * it through finish. The code from the link is then exchanged for two tokens, which openSession
 * posts to the API. m_epoch lets a resumed coroutine tell whether it is still the current sign-in,
 * while m_exchangingEpoch and m_heldCallback cover links that arrive during an exchange. The
 * opener has to be set before signIn, or the attempt ends with an error.
 */
#include "app/model/GoogleAuth.h"

#include "api/APIClient.h"
#include "api/TransportError.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <utility>

#include <QCoroNetworkReply>
#include <QCoroSignal>

namespace quillary {

// The result slot of one wait. The waiting coroutine shares ownership, so the slot survives finish
// clearing m_pending.
struct GoogleAuth::Pending {
    bool done = false;
    std::optional<QUrl> url;
    std::exception_ptr error;
};

namespace {

QString base64UrlText(const QByteArray &bytes)
{
    // The URL alphabet has no '+' or '/', and the padding is dropped, so the text passes through
    // percent-encoding unchanged.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The URL with one more path component, the base's own path kept.
QUrl appendingPath(QUrl base, const QString &component)
{
    // A base path "/v1" with "auth/x" gives "/v1/auth/x"; an empty base path gives "/auth/x".
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    base.setPath(path + component);
    return base;
}

// Any answer that carried an HTTP status, 4xx and 5xx included; judging the status is left to the
// callers.
struct RawAnswer {
    int status = 0;
    QByteArray body;
};

// One POST through the shared network manager (whose cookie jar keeps what the answer sets),
// ended after 60 s as timed out.
QCoro::Task<RawAnswer> postJson(QNetworkAccessManager *manager, Clock &clock, QNetworkRequest request, QByteArray body)
{
    QNetworkReply *reply = manager->post(request, body);
    // The timer callback may run when the reply is gone, so it holds a guarded pointer, and it
    // shares ownership of the flag instead of referring into this coroutine's frame.
    QPointer<QNetworkReply> guard(reply);
    auto timedOut = std::make_shared<bool>(false);
    const int timer = clock.schedule(GoogleAuth::kRequestTimeoutMs, [guard, timedOut] {
        if (guard && guard->isRunning()) {
            *timedOut = true;
            // The flag is set before this call because abort() can emit finished, and so resume
            // the coroutine, before it returns.
            guard->abort();
        }
    });
    co_await reply;
    clock.cancel(timer);
    // Deletion waits for the event loop, so the reply can still be read below, and the throwing
    // paths need no cleanup of their own.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the status: headers may have arrived before the abort, and a cut-off body must
    // not pass for an answer.
    if (*timedOut) {
        throw TransportError(TransportError::Code::timedOut);
    }
    // Without a status no HTTP answer came. An abort that was not the timer's counts as a
    // cancellation, other failures as transport errors.
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            throw CancelledError();
        }
        throw TransportError(reply->error() == QNetworkReply::NoError ? TransportError::Code::badServerResponse
                                                                       : TransportError::codeFor(reply->error()));
    }
    RawAnswer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    co_return answer;
}

std::optional<QJsonObject> objectOf(const QByteArray &body)
{
    // A parse failure gives a null document, so malformed JSON and a top-level array both end as
    // no object.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? std::optional<QJsonObject>(document.object()) : std::nullopt;
}

} // namespace

QString GoogleAuthError::userText() const
{
    switch (m_kind) {
    // Foreign codes have this kind too, so their text is also the service's own.
    case Kind::exchange:
        return m_message;
    case Kind::cancelled:
        return QStringLiteral("Sign-in was cancelled.");
    case Kind::noCode:
        return QStringLiteral("Google didn't return a sign-in code.");
    }
    return {};
}

GoogleAuth::Pkce GoogleAuth::Pkce::make()
{
    QByteArray bytes(32, Qt::Uninitialized);
    // Eight 32-bit words fill exactly the 32 bytes left uninitialized above; the two sizes must
    // change together.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 8);
    Pkce pkce;
    pkce.verifier = base64UrlText(bytes);
    pkce.challenge = challengeFor(pkce.verifier);
    return pkce;
}

QString GoogleAuth::Pkce::challengeFor(const QString &verifier)
{
    // The digest is taken over the verifier's text, not over the raw random bytes, because the
    // text is what exchangeCode later sends for comparison.
    return base64UrlText(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

GoogleAuth &GoogleAuth::shared()
{
    // Created at the first call and not destroyed at exit, so it does not depend on the order in
    // which static objects go away.
    static GoogleAuth *auth = new GoogleAuth(APIClient::shared(), BundleInfo::shared(), Clock::shared());
    return *auth;
}

GoogleAuth::GoogleAuth(APIClient &api, const BundleInfo &bundle, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_bundle(bundle)
    , m_clock(clock)
{
}

GoogleAuth::~GoogleAuth() = default;

QUrl GoogleAuth::pageURL(const QUrl &apiBase, const QString &apiOrigin, const std::optional<QString> &callbackScheme,
                         const QString &challenge)
{
    QUrl page = appendingPath(apiBase, QStringLiteral("auth/native-google"));
    // With a scheme the browser is sent back to the app, without one to a page of the API's
    // origin. Encoded as a single value, "://" becomes "%3A%2F%2F".
    const QString redirect = callbackScheme ? *callbackScheme + QStringLiteral("://auth/callback")
                                            : apiOrigin + QStringLiteral("/auth/callback");
    // Written by hand: the redirect target is one value, every reserved character encoded.
    page.setQuery(QStringLiteral("redirect_to=") + QString::fromLatin1(QUrl::toPercentEncoding(redirect))
                      + QStringLiteral("&code_challenge=") + QString::fromLatin1(QUrl::toPercentEncoding(challenge)),
                  QUrl::StrictMode);
    return page;
}

std::optional<QString> GoogleAuth::codeFrom(const QUrl &callback)
{
    if (!callback.hasQuery()) {
        return std::nullopt;
    }
    const QUrlQuery query(callback);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        // The first item of this name decides: if it is empty the result is none, and later items
        // are not looked at.
        if (name == QLatin1String("code")) {
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        }
    }
    return std::nullopt;
}

void GoogleAuth::finish(std::optional<QUrl> url, std::exception_ptr error)
{
    // The first result wins; later ones find nothing waiting.
    if (!m_pending) {
        return;
    }
    // Emptied before the signals go out, so a slot that asks isWaiting() or calls finish again
    // finds nothing waiting. The result is stored before settled too, since that signal wakes
    // waitForCallback.
    std::shared_ptr<Pending> pending = std::move(m_pending);
    pending->done = true;
    pending->url = std::move(url);
    pending->error = std::move(error);
    Q_EMIT waitingChanged(false);
    Q_EMIT settled();
}

bool GoogleAuth::handleCallback(const QString &link)
{
    // True only for the current sign-in. The first one has number 2; if it is cancelled during its
    // exchange, m_epoch becomes 3 and a link is no longer taken for it. Zero means no exchange.
    const bool exchanging = m_exchangingEpoch != 0 && m_exchangingEpoch == m_epoch;
    if (!m_pending && !exchanging) {
        return false;
    }
    const QUrl url(link);
    // Only the callback itself completes a sign-in; another "auth" link, or the same path under
    // another scheme (anything can be written to the instance channel), leaves it waiting.
    if (url.scheme().compare(QLatin1String(kCallbackScheme), Qt::CaseInsensitive) != 0 || url.host() != QLatin1String("auth")
        || url.path() != QLatin1String("/callback")) {
        return false;
    }
    if (!m_pending) {
        // The code being exchanged may be a forged one: this link waits until that is known.
        m_heldCallback = url;
        // Reported as taken although nothing waits yet; a still later link replaces the one held.
        return true;
    }
    finish(url, nullptr);
    return true;
}

void GoogleAuth::cancel()
{
    // Raised before finish, because settling can resume the old coroutine at once. While a code is
    // being exchanged finish has nothing to settle, and the new number alone marks the sign-in as
    // given up.
    ++m_epoch;
    m_heldCallback.reset();
    finish(std::nullopt, std::make_exception_ptr(CancelledError()));
}

QCoro::Task<QUrl> GoogleAuth::waitForCallback(std::shared_ptr<Pending> pending)
{
    QPointer<GoogleAuth> self(this);
    // A slot settled before this point must not suspend, as its signal has already gone out. The
    // loop is needed because settled is shared by all waits and may announce another slot's
    // result.
    while (!pending->done) {
        co_await qCoro(this, &GoogleAuth::settled);
        if (!self) {
            throw CancelledError();
        }
    }
    // Looked at before the URL: a cancelled slot has no URL either and would otherwise be reported
    // as a missing code.
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    if (!pending->url) {
        throw GoogleAuthError(GoogleAuthError::Kind::noCode);
    }
    const QUrl url = *pending->url;
    co_return url;
}

// Both strings are taken by value, so the coroutine's frame owns them while it is suspended.
QCoro::Task<std::pair<QString, QString>> GoogleAuth::exchangeCode(QString code, QString verifier)
{
    const std::optional<QString> authBase = m_bundle.string(QString::fromLatin1(BundleInfo::kAuthURL));
    const std::optional<QString> key = m_bundle.string(QString::fromLatin1(BundleInfo::kAuthAnonKey));
    if (!authBase || authBase->isEmpty() || !key) {
        throw GoogleAuthError::exchange(QStringLiteral("Sign-in exchange failed."));
    }
    QUrl url = appendingPath(QUrl(*authBase), QStringLiteral("auth/v1/token"));
    url.setQuery(QStringLiteral("grant_type=pkce"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("apikey", key->toUtf8());
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("auth_code"), code},
                                                      {QStringLiteral("code_verifier"), verifier}})
                                .toJson(QJsonDocument::Compact);
    QCoro::Task<RawAnswer> posting = postJson(m_api.networkAccessManager(), m_clock, request, body);
    const RawAnswer answer = co_await std::move(posting);
    const std::optional<QJsonObject> object = objectOf(answer.body);
    // Status 200 is not enough: an answer lacking either token as a string goes on to the error
    // handling below.
    if (answer.status == 200 && object && object->value(QStringLiteral("access_token")).isString()
        && object->value(QStringLiteral("refresh_token")).isString()) {
        std::pair<QString, QString> tokens{object->value(QStringLiteral("access_token")).toString(),
                                           object->value(QStringLiteral("refresh_token")).toString()};
        co_return tokens;
    }
    // error_description is preferred to msg. If it is present but not a string, msg is not
    // consulted and the fixed text is used.
    const QJsonValue reason = object && object->contains(QStringLiteral("error_description"))
                                  ? object->value(QStringLiteral("error_description"))
                                  : (object ? object->value(QStringLiteral("msg")) : QJsonValue());
    const QString text = reason.isString() ? reason.toString() : QStringLiteral("Sign-in exchange failed.");
    // The hosted service's words for a code that belongs to no flow, or to another flow's
    // verifier: the link was not this sign-in's.
    const QString errorCode = object ? object->value(QStringLiteral("error_code")).toString() : QString();
    // The error codes count at any status, the wording only for 4xx: the same text with a 500 is
    // an ordinary failure that ends the sign-in.
    const bool foreign = errorCode == QLatin1String("flow_state_not_found") || errorCode == QLatin1String("bad_code_verifier")
        || (answer.status >= 400 && answer.status < 500
            && (text.startsWith(QLatin1String("invalid flow state"))
                || text == QLatin1String("code challenge does not match previously saved code verifier")));
    throw foreign ? GoogleAuthError::foreignCode(text) : GoogleAuthError::exchange(text);
}

QCoro::Task<void> GoogleAuth::openSession(QString accessToken, QString refreshToken, bool signup)
{
    QNetworkRequest request(appendingPath(m_api.apiBaseURL(), QStringLiteral("api/auth/native-session")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Origin", m_api.apiOrigin().toUtf8());
    if (const std::optional<QString> client = m_api.clientIdentifier()) {
        request.setRawHeader("x-quillary-client", client->toUtf8());
    }
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("access_token"), accessToken},
                                                      {QStringLiteral("refresh_token"), refreshToken},
                                                      {QStringLiteral("intent"), signup ? QStringLiteral("signup")
                                                                                         : QStringLiteral("signin")}})
                                .toJson(QJsonDocument::Compact);
    QCoro::Task<RawAnswer> posting = postJson(m_api.networkAccessManager(), m_clock, request, body);
    const RawAnswer answer = co_await std::move(posting);
    // The body is not read: the result is the cookie that the shared manager has kept by now.
    if (answer.status == 200) {
        co_return;
    }
    const std::optional<QJsonObject> object = objectOf(answer.body);
    // The server's own message goes first, even when the body also says "not_authorized".
    if (object && object->value(QStringLiteral("message")).isString()) {
        throw GoogleAuthError::exchange(object->value(QStringLiteral("message")).toString());
    }
    if (object && object->value(QStringLiteral("error")).toString() == QLatin1String("not_authorized")) {
        throw GoogleAuthError::exchange(
            QStringLiteral("Quillary isn\u2019t open for new accounts yet. Join the waitlist for early access."));
    }
    throw GoogleAuthError::exchange(QStringLiteral("Couldn't finish signing in."));
}

QCoro::Task<void> GoogleAuth::signIn(std::optional<QString> callbackScheme, bool signup)
{
    const Pkce pkce = Pkce::make();
    const QUrl page = pageURL(m_api.apiBaseURL(), m_api.apiOrigin(), callbackScheme, pkce.challenge);

    // One sign-in waits at a time: an earlier one ends as given up.
    cancel();
    // cancel() has already counted one step, so the first sign-in gets number 2. Numbers start
    // above zero, which leaves 0 free to mean that no exchange runs.
    const quint64 epoch = ++m_epoch;
    QPointer<GoogleAuth> self(this);
    auto pending = std::make_shared<Pending>();
    m_pending = pending;
    Q_EMIT waitingChanged(true);
    // The slot is in place before the page opens, so a link arriving during this call finds it. A
    // failure is stored in the slot instead of thrown here: listeners then hear that waiting
    // ended, and waitForCallback raises the error.
    if (!m_opener || !m_opener(page)) {
        finish(std::nullopt, std::make_exception_ptr(
                                 GoogleAuthError::exchange(QStringLiteral("Couldn't open the sign-in window."))));
    }

    std::optional<std::pair<QString, QString>> tokens;
    // Goes round again only after a foreign code; other outcomes leave by break or by an
    // exception.
    while (!tokens) {
        QCoro::Task<QUrl> waiting = waitForCallback(pending);
        const QUrl callback = co_await std::move(waiting);
        const std::optional<QString> code = codeFrom(callback);
        if (!code) {
            throw GoogleAuthError(GoogleAuthError::Kind::noCode);
        }
        bool foreign = false;
        std::exception_ptr failure;
        // finish has emptied m_pending, so this number is what makes handleCallback keep a further
        // link.
        m_exchangingEpoch = epoch;
        try {
            QCoro::Task<std::pair<QString, QString>> exchanging = exchangeCode(*code, pkce.verifier);
            tokens = co_await std::move(exchanging);
        } catch (const GoogleAuthError &error) {
            foreign = error.isForeignCode();
            if (!foreign) {
                failure = std::current_exception();
            }
        } catch (...) {
            // Kept rather than thrown on, so that the exchange number and the held link are tidied
            // up first.
            failure = std::current_exception();
        }
        // Must come before any member is touched, as the object may have been destroyed during the
        // exchange.
        if (!self) {
            throw CancelledError();
        }
        // A newer sign-in may have entered its own number meanwhile, and that one must stay.
        if (m_exchangingEpoch == epoch) {
            m_exchangingEpoch = 0;
        }
        if (!foreign) {
            // The code was this sign-in's, so a held link is no longer needed. If the sign-in was
            // overtaken, the held link belongs to the newer one and is left alone.
            if (m_epoch == epoch) {
                m_heldCallback.reset();
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
            break;
        }
        // A link this sign-in did not ask for (forged, or an older sign-in's): it waits on for
        // its own, unless it was given up or overtaken meanwhile.
        if (m_epoch != epoch) {
            throw CancelledError();
        }
        // A new slot is needed because the old one is done and would return the refused link again
        // at once.
        pending = std::make_shared<Pending>();
        m_pending = pending;
        Q_EMIT waitingChanged(true);
        // If link B arrived while link A was being refused, B settles the new slot here and the
        // next round tries it without suspending.
        if (std::optional<QUrl> held = std::exchange(m_heldCallback, std::nullopt)) {
            finish(*held, nullptr);
        }
    }
    QCoro::Task<void> opening = openSession(tokens->first, tokens->second, signup);
    co_await std::move(opening);
}

} // namespace quillary
