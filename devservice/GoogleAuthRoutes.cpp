#include "AccountRoutes.h"

#include "AccountRoutesSupport.h"
#include "DevService.h"

#include "platform/Iso8601.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace quillary::dev {

namespace {

// The Google stand-in: the page signs in as one Google identity, chosen by the dev controls,
// and the hosted authentication service's PKCE exchange and the API's native session follow.
// Codes and tokens live in memory only.
struct GoogleStandIn {
    static constexpr qint64 CodeLifetimeSeconds = 300;
    static constexpr qint64 AccessLifetimeSeconds = 3600;
    // Codes and tokens waiting for their one use, at most; the oldest go first.
    static constexpr qsizetype MaxOutstanding = 100;
    QString email = QStringLiteral("newcomer@google.quillary.test");
    QString name = QStringLiteral("Google Newcomer");
    // The service takes no new accounts: a Google identity without one is refused.
    bool closed = false;
    struct Code {
        QString challenge;
        QString email;
        QString name;
        QDateTime expiresAt;
        quint64 serial = 0;
    };
    QHash<QString, Code> codes;
    struct Access {
        QString email;
        QDateTime expiresAt;
        quint64 serial = 0;
    };
    // Orders what was handed out, so the oldest can go first.
    quint64 nextSerial = 0;
    // Access token → who it names; each opens one session.
    QHash<QString, Access> accessTokens;
};

// Drops what has expired, then the oldest beyond the bound, so what was handed out and never
// used cannot pile up.
template <typename Entry>
void pruneOutstanding(QHash<QString, Entry> &entries, const QDateTime &now)
{
    entries.removeIf([&now](const auto &entry) { return entry.value().expiresAt <= now; });
    while (entries.size() >= GoogleStandIn::MaxOutstanding) {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it.value().serial < oldest.value().serial) {
                oldest = it;
            }
        }
        entries.erase(oldest);
    }
}

// The stand-in hands its code only to the application's own callback: never to a page of
// another host or a script.
bool isAppCallback(const QString &redirect)
{
    const QUrl target(redirect, QUrl::StrictMode);
    return target.isValid() && target.scheme() == QLatin1String("quillarymac") && target.host() == QLatin1String("auth")
        && target.path() == QLatin1String("/callback") && target.userInfo().isEmpty() && target.port() == -1
        && !target.hasFragment();
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomToken()
{
    return DevSignupState::randomCode(24) + account::newUuid().remove(QLatin1Char('-'));
}

// GET /auth/native-google?redirect_to&code_challenge: the whole Google flow at once; the page
// redirects to the application's callback with a one-time code.
HttpResponse page(DevCall &call, GoogleStandIn &google)
{
    const std::optional<QString> redirect = call.request.query(QStringLiteral("redirect_to"));
    const std::optional<QString> challenge = call.request.query(QStringLiteral("code_challenge"));
    if (!redirect || redirect->isEmpty() || !challenge || challenge->size() != 43) {
        return HttpResponse::error(400, QStringLiteral("bad_request"),
                                   QStringLiteral("redirect_to and a code_challenge of 43 characters are required."));
    }
    if (!isAppCallback(*redirect)) {
        return HttpResponse::error(400, QStringLiteral("bad_request"),
                                   QStringLiteral("redirect_to must be the application's sign-in callback."));
    }
    pruneOutstanding(google.codes, account::now(call));
    const QString code = account::newUuid();
    google.codes.insert(code, {*challenge, google.email, google.name,
                               account::now(call).addSecs(GoogleStandIn::CodeLifetimeSeconds), ++google.nextSerial});
    QUrl target(*redirect);
    QUrlQuery query(target);
    query.addQueryItem(QStringLiteral("code"), code);
    target.setQuery(query);
    HttpResponse response;
    response.status = 302;
    response.addHeader("Location", target.toEncoded());
    return response;
}

// The hosted service's refusal of a code; errorCode names the kind, as its answers do.
HttpResponse grantError(const QString &description, const QString &errorCode = QString())
{
    QJsonObject body{{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                     {QStringLiteral("error_description"), description}};
    if (!errorCode.isEmpty()) {
        body.insert(QStringLiteral("error_code"), errorCode);
    }
    return HttpResponse::json(400, body);
}

// POST /auth/v1/token?grant_type=pkce {auth_code, code_verifier} with an "apikey" header.
HttpResponse exchange(DevCall &call, GoogleStandIn &google)
{
    if (call.request.query(QStringLiteral("grant_type")) != QStringLiteral("pkce")) {
        return HttpResponse::json(400, QJsonObject{{QStringLiteral("msg"), QStringLiteral("Unsupported grant type")}});
    }
    if (call.request.header("apikey").value_or(QByteArray()).isEmpty()) {
        return HttpResponse::json(401, QJsonObject{{QStringLiteral("msg"), QStringLiteral("No API key found in request")}});
    }
    const auto body = call.jsonBody();
    const QJsonValue code = body ? body->value(QStringLiteral("auth_code")) : QJsonValue();
    const QJsonValue verifier = body ? body->value(QStringLiteral("code_verifier")) : QJsonValue();
    if (!code.isString() || !verifier.isString()) {
        return grantError(QStringLiteral("auth_code and code_verifier are required"));
    }
    // One use only, whatever the outcome.
    const auto found = google.codes.find(code.toString());
    if (found == google.codes.end()) {
        return grantError(QStringLiteral("invalid flow state, no valid flow state found"), QStringLiteral("flow_state_not_found"));
    }
    const GoogleStandIn::Code pending = found.value();
    google.codes.erase(found);
    if (pending.expiresAt <= account::now(call)) {
        return grantError(QStringLiteral("auth code expired"));
    }
    const QString expected =
        base64Url(QCryptographicHash::hash(verifier.toString().toUtf8(), QCryptographicHash::Sha256));
    if (expected != pending.challenge) {
        return grantError(QStringLiteral("code challenge does not match previously saved code verifier"),
                          QStringLiteral("bad_code_verifier"));
    }
    pruneOutstanding(google.accessTokens, account::now(call));
    const QString access = randomToken();
    google.accessTokens.insert(access, {pending.email, account::now(call).addSecs(GoogleStandIn::AccessLifetimeSeconds),
                                        ++google.nextSerial});
    return HttpResponse::json(200, QJsonObject{
        {QStringLiteral("access_token"), access},
        {QStringLiteral("refresh_token"), randomToken()},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), GoogleStandIn::AccessLifetimeSeconds},
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), pending.email}}},
    });
}

// POST /api/auth/native-session {access_token, refresh_token, intent}: the API's session for the
// Google identity, made for a new address unless the service is closed to newcomers.
HttpResponse nativeSession(DevCall &call, GoogleStandIn &google)
{
    const auto body = call.jsonBody();
    const QJsonValue access = body ? body->value(QStringLiteral("access_token")) : QJsonValue();
    const QJsonValue refresh = body ? body->value(QStringLiteral("refresh_token")) : QJsonValue();
    const QJsonValue intent = body ? body->value(QStringLiteral("intent")) : QJsonValue();
    if (!access.isString() || !refresh.isString()
        || (intent.toString() != QLatin1String("signin") && intent.toString() != QLatin1String("signup"))) {
        return HttpResponse::error(400, QStringLiteral("bad_request"),
                                   QStringLiteral("access_token, refresh_token and intent are required."));
    }
    // One session per token, and none after it expires.
    const auto token = google.accessTokens.find(access.toString());
    if (token == google.accessTokens.end()) {
        return HttpResponse::error(401, QStringLiteral("invalid_token"), QStringLiteral("That sign-in has expired. Try again."));
    }
    const GoogleStandIn::Access granted = token.value();
    google.accessTokens.erase(token);
    if (granted.expiresAt <= account::now(call)) {
        return HttpResponse::error(401, QStringLiteral("invalid_token"), QStringLiteral("That sign-in has expired. Try again."));
    }
    const QString email = granted.email;
    DevAccount *existing = call.state.findAccountByEmail(email);
    if (!existing) {
        if (google.closed) {
            return HttpResponse::error(403, QStringLiteral("not_authorized"));
        }
        existing = &account::createAccount(call.state, email, google.name, std::nullopt, account::now(call));
        // Google proved the address: a sign-up without a verification to owe.
        call.state.signup.of(existing->id).origin = DevSignupOrigin::emailCode;
        call.state.markChanged();
    }
    const QByteArray session = call.state.createSession(existing->id, account::now(call));
    HttpResponse response = HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
    response.addHeader("Set-Cookie", DevService::sessionCookie(session));
    return response;
}

// POST /__dev/google {email?, name?, closed?}: who the page signs in as, and whether new
// accounts are refused.
HttpResponse configureGoogle(DevCall &call, GoogleStandIn &google)
{
    const auto body = call.jsonBody();
    if (!body) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("The body must be a JSON object."));
    }
    google.email = body->value(QStringLiteral("email")).toString(google.email);
    google.name = body->value(QStringLiteral("name")).toString(google.name);
    google.closed = body->value(QStringLiteral("closed")).toBool(google.closed);
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// POST /__dev/signup/account {email, origin?, enrolled?, verified?, deadline? (ISO 8601 or
// null), progress_step?}: sets what the gate's three answers are made from.
HttpResponse configureSignup(DevCall &call)
{
    const auto body = call.jsonBody();
    const DevAccount *account = body ? call.state.findAccountByEmail(body->value(QStringLiteral("email")).toString()) : nullptr;
    if (!account) {
        return HttpResponse::error(404, QStringLiteral("not_found"), QStringLiteral("No account has that address."));
    }
    DevAccountSignup &record = call.state.signup.of(account->id);
    const QString origin = body->value(QStringLiteral("origin")).toString();
    if (origin == QLatin1String("password")) {
        record.origin = DevSignupOrigin::password;
    } else if (origin == QLatin1String("email_code")) {
        record.origin = DevSignupOrigin::emailCode;
    } else if (origin == QLatin1String("none")) {
        record.origin = DevSignupOrigin::none;
    }
    if (body->contains(QStringLiteral("enrolled"))) {
        record.verificationEnrolled = body->value(QStringLiteral("enrolled")).toBool();
        if (record.claimedEmail.isEmpty()) {
            record.claimedEmail = account->email;
            record.contactState = QStringLiteral("unverified");
        }
    }
    if (body->contains(QStringLiteral("verified"))) {
        record.verified = body->value(QStringLiteral("verified")).toBool();
        record.contactState = record.verified ? QStringLiteral("verified") : QStringLiteral("unverified");
    }
    if (body->contains(QStringLiteral("deadline"))) {
        const QJsonValue deadline = body->value(QStringLiteral("deadline"));
        record.deadline = deadline.isString() ? Iso8601::parse(deadline.toString()) : std::nullopt;
    }
    if (body->contains(QStringLiteral("progress_step"))) {
        QJsonObject progress = record.progressV2.value_or(QJsonObject{
            {QStringLiteral("version"), 2}, {QStringLiteral("revision"), 0}, {QStringLiteral("name"), account->displayName},
            {QStringLiteral("roles"), QJsonArray()}, {QStringLiteral("goals"), QJsonArray()},
            {QStringLiteral("friction"), QString()}, {QStringLiteral("time_loss"), QJsonArray()},
            {QStringLiteral("concerns"), QJsonArray()}});
        progress.insert(QStringLiteral("step"), body->value(QStringLiteral("progress_step")).toString());
        progress.insert(QStringLiteral("revision"), progress.value(QStringLiteral("revision")).toInteger() + 1);
        record.progressV2 = progress;
    }
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("user_id"), account->id}});
}

} // namespace

void registerGoogleAuthRoutes(DevService &service)
{
    using Access = DevService::Access;
    auto google = std::make_shared<GoogleStandIn>();
    service.addRoute("GET", QStringLiteral("/auth/native-google"), Access::Public,
                     [google](DevCall &call) { return page(call, *google); });
    service.addRoute("POST", QStringLiteral("/auth/v1/token"), Access::Public,
                     [google](DevCall &call) { return exchange(call, *google); });
    service.addRoute("POST", QStringLiteral("/api/auth/native-session"), Access::Public,
                     [google](DevCall &call) { return nativeSession(call, *google); });
    if (service.options().devControls) {
        service.addRoute("POST", QStringLiteral("/__dev/google"), Access::Public,
                         [google](DevCall &call) { return configureGoogle(call, *google); });
        service.addRoute("POST", QStringLiteral("/__dev/signup/account"), Access::Public, configureSignup);
    }
}

} // namespace quillary::dev
