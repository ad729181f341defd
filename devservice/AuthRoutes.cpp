/*
 * Answers sign-in, password-reset and sign-out requests against the accounts and sessions in the
 * service's state. Sign-in checks the password, creates a session and passes its token to the
 * client in a Set-Cookie header. Sign-out reads the token back from that cookie, ends the session
 * and sends an expired cookie. The routes are public, so the handlers find accounts through the
 * request body or the cookie and not through call.account.
 */
#include "AuthRoutes.h"

#include "DevService.h"
#include "RateLimiter.h"

#include "platform/Clock.h"

#include <QJsonObject>

#include <memory>

namespace quillary::dev {

namespace {

// Reset mails: three per address within ten minutes.
constexpr int ResetLimit = 3;
constexpr qint64 ResetWindowSeconds = 600;

HttpResponse badRequest(const QString &message)
{
    return HttpResponse::error(400, QStringLiteral("bad_request"), message);
}

HttpResponse signIn(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("The body must be a JSON object."));
    }
    const QJsonValue email = body->value(QStringLiteral("email"));
    const QJsonValue password = body->value(QStringLiteral("password"));
    if (!email.isString() || !password.isString()) {
        return badRequest(QStringLiteral("Email and password are required."));
    }
    DevAccount *account = call.state.findAccountByEmail(email.toString());
    // An unknown address and a wrong password share one answer, so the client can't tell from it
    // which of the two failed.
    if (!account || !DevState::checkPassword(*account, password.toString())) {
        return HttpResponse::error(401, QStringLiteral("invalid_credentials"), QStringLiteral("Email or password is incorrect."));
    }
    const QByteArray token = call.state.createSession(account->id, call.service.clock().now().toUTC());
    HttpResponse response = HttpResponse::json(200, QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), account->id}, {QStringLiteral("email"), account->email}}},
    });
    response.addHeader("Set-Cookie", DevService::sessionCookie(token));
    return response;
}

HttpResponse forgotPassword(DevCall &call, RateLimiter &limiter)
{
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("The body must be a JSON object."));
    }
    const QJsonValue email = body->value(QStringLiteral("email"));
    const QJsonValue redirect = body->value(QStringLiteral("redirect_to"));
    if (!email.isString() || email.toString().trimmed().isEmpty()) {
        return badRequest(QStringLiteral("An email address is required."));
    }
    // A missing redirect_to is accepted, but an explicit null is neither undefined nor a string
    // and gets a 400.
    if (!redirect.isUndefined() && !redirect.isString()) {
        return badRequest(QStringLiteral("redirect_to must be a string."));
    }
    // The normalised address is the limiter's key, so spellings that differ only in case or outer
    // spaces draw on the same three attempts.
    const QString address = email.toString().trimmed().toLower();
    if (const auto retryAfter = limiter.attempt(address, call.service.clock().now())) {
        return HttpResponse::error(429, QStringLiteral("rate_limited"), QStringLiteral("Too many reset requests. Try again later."),
                                   QJsonObject{{QStringLiteral("retry_after_sec"), *retryAfter}});
    }
    // No mail is sent, and the answer is the same for unknown addresses, as a real service's is.
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

HttpResponse signOut(DevCall &call)
{
    // Signing out without a cookie still answers 200 and still expires the cookie, so the call can
    // be repeated.
    if (const auto token = call.request.cookie(DevService::SessionCookieName)) {
        call.state.endSession(*token);
    }
    HttpResponse response = HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
    response.addHeader("Set-Cookie", DevService::expiredSessionCookie());
    return response;
}

} // namespace

void registerAuthRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("POST", QStringLiteral("/api/auth/signin"), Access::Public, signIn);
    // The lambda's copy of the pointer keeps the limiter alive after this function returns. A
    // limiter made inside the handler would forget its counts at every request.
    auto limiter = std::make_shared<RateLimiter>(ResetLimit, ResetWindowSeconds);
    service.addRoute("POST", QStringLiteral("/api/auth/forgot-password"), Access::Public,
                     [limiter](DevCall &call) { return forgotPassword(call, *limiter); });
    service.addRoute("POST", QStringLiteral("/api/auth/signout"), Access::Public, signOut);
}

} // namespace quillary::dev
