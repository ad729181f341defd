#include "SignupChallengeRoutes.h"

#include "DevService.h"

#include <QRandomGenerator>

namespace quillary::dev {

namespace {

HttpResponse challengePage(DevCall &)
{
    QByteArray token(24, Qt::Uninitialized);
    for (char &byte : token) {
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    const QByteArray html = QByteArrayLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Verification</title></head>"
        "<body style=\"background:#10100e;color:#fff8e3;font:14px sans-serif\"><p>Verified</p><script>"
        "window.webkit.messageHandlers.quillarySignupChallenge.postMessage({kind: 'verified', token: '")
        + token.toHex() + QByteArrayLiteral("'});</script></body></html>");
    HttpResponse response;
    response.status = 200;
    response.body = html;
    response.addHeader("Content-Type", "text/html; charset=utf-8");
    response.addHeader("Cache-Control", "no-store");
    return response;
}

} // namespace

void registerSignupChallengeRoutes(DevService &service)
{
    service.addRoute("GET", QStringLiteral("/auth/native-signup-challenge"), DevService::Access::Public, challengePage);
}

} // namespace quillary::dev
