/*
 * Lets scripts steer the development service over HTTP. Each handler receives a DevCall and works
 * on state that call.service owns: a JSON body becomes a rule on its FaultInjector or a spell of
 * refused connections, and the request log can be read or emptied. The handlers keep nothing
 * themselves, so their order of use is free. registerDevControlRoutes ties them to methods and
 * paths and then adds the update feed routes.
 */
#include "DevControlRoutes.h"
#include "RouteSupport.h"

#include "DevService.h"

#include <QJsonArray>

namespace quillary::dev {

namespace {

HttpResponse ok()
{
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// POST /__dev/faults with {"kind": "fail"|"drop"|"drop_after_handling"|"truncate"|"reset_stream"|
// "stall_stream"|"hang"|"delay"|"refuse", "method", "path", "match": "exact"|"prefix", "count" (-1
// for every request), "status", "body", "ms", "keep" (body bytes a truncated answer, or a streamed
// answer before its reset or stall, still sends)}.
HttpResponse addFault(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("The body must be a JSON object."));
    }
    // Missing or mistyped members read as empty strings here, so the checks below also catch
    // absent input. With the body {} the answer complains about path, because that check comes
    // before the one for an unknown kind.
    const QString kind = body->value(QStringLiteral("kind")).toString();
    const QString method = body->value(QStringLiteral("method")).toString();
    const QString path = body->value(QStringLiteral("path")).toString();
    const QString matchText = body->value(QStringLiteral("match")).toString(QStringLiteral("exact"));
    // One request is the default. toInt also falls back to 1 for a value that is no whole number,
    // such as 2.5.
    const int count = body->value(QStringLiteral("count")).toInt(1);
    const qint64 ms = body->value(QStringLiteral("ms")).toInteger(0);
    if (matchText != QStringLiteral("exact") && matchText != QStringLiteral("prefix")) {
        return badRequest(QStringLiteral("match must be \"exact\" or \"prefix\"."));
    }
    const auto match = matchText == QStringLiteral("prefix") ? FaultInjector::PathMatch::Prefix : FaultInjector::PathMatch::Exact;
    // Handled before the path check because a refusal concerns connections, not one route, and so
    // needs no path. A bad "match" is still rejected first.
    if (kind == QStringLiteral("refuse")) {
        // An absent ms reads as 0, so this one test covers missing, zero and negative times.
        if (ms <= 0) {
            return badRequest(QStringLiteral("refuse needs ms."));
        }
        call.service.refuseConnectionsFor(ms, call.request.connectionId);
        return ok();
    }
    // An empty path fails here too, so every rule added below names a path.
    if (!path.startsWith(QLatin1Char('/'))) {
        return badRequest(QStringLiteral("path must start with \"/\"."));
    }
    FaultInjector &faults = call.service.faults();
    if (kind == QStringLiteral("fail")) {
        // The default 0 lies outside the range, which makes a missing status fail the same test.
        // 100 and 599 themselves pass.
        const int status = body->value(QStringLiteral("status")).toInt(0);
        if (status < 100 || status > 599) {
            return badRequest(QStringLiteral("fail needs a status from 100 to 599."));
        }
        faults.failNext(method, path, status, body->value(QStringLiteral("body")).toObject(), count, match);
    } else if (kind == QStringLiteral("drop")) {
        faults.dropNext(method, path, count, match);
    } else if (kind == QStringLiteral("drop_after_handling")) {
        faults.dropAfterHandlingNext(method, path, count, match);
    } else if (kind == QStringLiteral("truncate")) {
        faults.truncateAnswerNext(method, path, body->value(QStringLiteral("keep")).toInteger(0), count, match);
    } else if (kind == QStringLiteral("reset_stream")) {
        faults.resetStreamNext(method, path, body->value(QStringLiteral("keep")).toInteger(0), count, match);
    } else if (kind == QStringLiteral("stall_stream")) {
        faults.stallStreamNext(method, path, body->value(QStringLiteral("keep")).toInteger(0), count, match);
    } else if (kind == QStringLiteral("hang")) {
        faults.hangNext(method, path, count, match);
    } else if (kind == QStringLiteral("delay")) {
        if (ms <= 0) {
            return badRequest(QStringLiteral("delay needs ms."));
        }
        // Reads count again with another default: without one, a delay is added with
        // FaultInjector::Always, while a hang without one gets 1.
        faults.delay(method, path, ms, body->value(QStringLiteral("count")).toInt(FaultInjector::Always), match);
    } else {
        return badRequest(QStringLiteral("kind must be fail, drop, drop_after_handling, truncate, reset_stream, stall_stream, hang, delay or refuse."));
    }
    return ok();
}

HttpResponse clearFaults(DevCall &call)
{
    call.service.faults().clear();
    return ok();
}

// Entries keep the order in which the log returns them. An empty log gives an empty array, not a
// missing member.
HttpResponse listRequests(DevCall &call)
{
    QJsonArray requests;
    for (const LoggedRequest &entry : call.service.requestLog().entries()) {
        requests.append(entry.toJson());
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("requests"), requests}});
}

HttpResponse clearRequests(DevCall &call)
{
    call.service.requestLog().clear();
    return ok();
}

} // namespace

// DELETE shares its path with POST or GET, so the method alone picks the handler. All four are
// registered as Public, and the handlers look at no account.
void registerDevControlRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("POST", QStringLiteral("/__dev/faults"), Access::Public, addFault);
    service.addRoute("DELETE", QStringLiteral("/__dev/faults"), Access::Public, clearFaults);
    service.addRoute("GET", QStringLiteral("/__dev/requests"), Access::Public, listRequests);
    service.addRoute("DELETE", QStringLiteral("/__dev/requests"), Access::Public, clearRequests);
    registerUpdateFeedRoutes(service);
}

} // namespace quillary::dev
