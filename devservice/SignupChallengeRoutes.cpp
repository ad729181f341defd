/*
 * Serves the page that ends the sign-up bot check by posting a JSON message to the web view that
 * hosts it, and a development switch for that check. Both handlers work on challengeRequired in
 * call.state.signup. The sign-up routes read the same flag and use up the tokens issued here, so a
 * page loaded while the check was off carries no token for a request sent after it is switched on.
 */
#include "SignupChallengeRoutes.h"

#include "AccountRoutesSupport.h"
#include "DevService.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillary::dev {

namespace {

HttpResponse challengePage(DevCall &call)
{
    DevSignupState &signup = call.state.signup;
    QJsonObject message{{QStringLiteral("kind"), QStringLiteral("not_required")}};
    if (signup.challengeRequired) {
        message = QJsonObject{{QStringLiteral("kind"), QStringLiteral("verified")},
                              {QStringLiteral("token"), QString::fromLatin1(signup.issueChallengeToken(account::now(call)))}};
    }
    const QByteArray html = QByteArrayLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Verification</title></head>"
        "<body style=\"background:#10100e;color:#fff8e3;font:14px sans-serif\"><p>Verified</p><script>"
        "window.webkit.messageHandlers.quillarySignupChallenge.postMessage(")
        + QJsonDocument(message).toJson(QJsonDocument::Compact) + QByteArrayLiteral(");</script></body></html>");
    HttpResponse response;
    response.status = 200;
    response.body = html;
    response.addHeader("Content-Type", "text/html; charset=utf-8");
    // With the check on, every load issues a new token; a stored copy of the page could hand out
    // one already used.
    response.addHeader("Cache-Control", "no-store");
    return response;
}

HttpResponse switchChallenge(DevCall &call)
{
    const auto body = call.jsonBody();
    // A number such as 1 is refused here, since toBool would read it as false.
    if (!body || !body->value(QStringLiteral("required")).isBool()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("required must be a Boolean."));
    }
    call.state.signup.challengeRequired = body->value(QStringLiteral("required")).toBool();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("required"), call.state.signup.challengeRequired}});
}

} // namespace

void registerSignupChallengeRoutes(DevService &service)
{
    service.addRoute("GET", QStringLiteral("/auth/native-signup-challenge"), DevService::Access::Public, challengePage);
    if (service.options().devControls) {
        service.addRoute("POST", QStringLiteral("/__dev/signup/challenge"), DevService::Access::Public, switchChallenge);
    }
}

} // namespace quillary::dev
