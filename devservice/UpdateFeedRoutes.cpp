#include "DevControlRoutes.h"
#include "RouteSupport.h"

#include "DevService.h"

#include <QRegularExpression>

namespace quillary::dev {

namespace {

// The feed's version starts at the app's own, so a development run is up to date until a
// script raises it.
constexpr auto kFeedVersionProperty = "devUpdateFeedVersion";
constexpr auto kFeedBuildProperty = "devUpdateFeedBuild";

// GET /__dev/update-feed: the update feed the app reads in development runs, with a download
// page on this service (plain http on loopback, which only development runs accept).
HttpResponse updateFeed(DevCall &call)
{
    const QVariant version = call.service.property(kFeedVersionProperty);
    const QVariant build = call.service.property(kFeedBuildProperty);
    QJsonObject feed{
        {QStringLiteral("version"), version.isValid() ? version.toString() : QStringLiteral("0.1.0")},
        {QStringLiteral("downloadPage"), call.service.baseUrl().toString() + QStringLiteral("/__dev/download")},
    };
    feed.insert(QStringLiteral("build"), build.isValid() ? build.toString() : QStringLiteral("1"));
    return HttpResponse::json(200, feed);
}

// POST /__dev/update-feed with {"version": "1.2.0", "build": "7"} sets what the feed offers.
HttpResponse setUpdateFeed(DevCall &call)
{
    const auto body = call.jsonBody();
    // What the app's feed reader takes, and nothing else: anchored at the very end of the text
    // ("$" also matches before a final line feed), with the reader's bounds on each number.
    static const QRegularExpression dotted(QStringLiteral("\\A[0-9]{1,9}(\\.[0-9]{1,9}){0,5}\\z"));
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,18}\\z"));
    if (!body || !dotted.match(body->value(QStringLiteral("version")).toString()).hasMatch()) {
        return badRequest(QStringLiteral("version must be dotted numbers."));
    }
    const QString build = body->value(QStringLiteral("build")).toString(QStringLiteral("1"));
    if (!digits.match(build).hasMatch()) {
        return badRequest(QStringLiteral("build must be digits."));
    }
    call.service.setProperty(kFeedVersionProperty, body->value(QStringLiteral("version")).toString());
    call.service.setProperty(kFeedBuildProperty, build);
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

HttpResponse downloadPage(DevCall &)
{
    HttpResponse response;
    response.addHeader("Content-Type", "text/html; charset=utf-8");
    response.body = "<!doctype html><title>Quillary download</title><p>The development service offers no download.</p>";
    return response;
}

} // namespace

void registerUpdateFeedRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("GET", QStringLiteral("/__dev/update-feed"), Access::Public, updateFeed);
    service.addRoute("POST", QStringLiteral("/__dev/update-feed"), Access::Public, setUpdateFeed);
    service.addRoute("GET", QStringLiteral("/__dev/download"), Access::Public, downloadPage);
}

} // namespace quillary::dev
