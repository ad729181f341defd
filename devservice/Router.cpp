/*
 * Keeps a flat list of routes and scans all of it for each exchange, testing the path before the
 * method. That order lets one pass both find the best handler and gather the methods a 405 must
 * name. The scan captures nothing; only the winner is matched again to fill pathParams, so losing
 * patterns leave no values there.
 */
#include "Router.h"

namespace quillary::dev {

namespace {

bool isParameter(const QString &segment)
{
    // "{}" has no name to capture under, so it counts as literal text.
    return segment.size() > 2 && segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'));
}

} // namespace

void Router::add(const QByteArray &method, const QString &pattern, Handler handler)
{
    Route route;
    route.method = method;
    route.pattern = pattern;
    route.segments = pattern.split(QLatin1Char('/'));
    // "/api/items" splits into "", "api", "items"; without the leading slash, a real segment would
    // be dropped here.
    route.segments.removeFirst(); // the pattern starts with "/"
    route.handler = std::move(handler);
    m_routes.push_back(std::move(route));
}

bool Router::matches(const Route &route, const QStringList &path, QHash<QString, QString> *params)
{
    if (route.segments.size() != path.size()) {
        return false;
    }
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QString &expected = route.segments.at(i);
        if (isParameter(expected)) {
            if (path.at(i).isEmpty()) {
                return false;
            }
            if (params) {
                params->insert(expected.mid(1, expected.size() - 2), path.at(i));
            }
        } else if (expected != path.at(i)) {
            return false;
        }
    }
    return true;
}

// The leftmost difference decides: for a/b/c, "/a/b/{y}" beats "/a/{x}/c" at the second segment.
// Patterns of the same shape give false, so dispatch keeps the one added first.
bool Router::moreSpecific(const Route &a, const Route &b)
{
    for (qsizetype i = 0; i < a.segments.size() && i < b.segments.size(); ++i) {
        const bool aParam = isParameter(a.segments.at(i));
        const bool bParam = isParameter(b.segments.at(i));
        if (aParam != bParam) {
            return !aParam;
        }
    }
    return false;
}

void Router::dispatch(const std::shared_ptr<HttpExchange> &exchange) const
{
    HttpRequest &request = exchange->request();
    const Route *best = nullptr;
    QByteArrayList allowed;
    for (const Route &route : m_routes) {
        if (!matches(route, request.pathSegments, nullptr)) {
            continue;
        }
        if (route.method != request.method) {
            if (!allowed.contains(route.method)) {
                allowed.append(route.method);
            }
            continue;
        }
        if (!best || moreSpecific(route, *best)) {
            best = &route;
        }
    }
    if (best) {
        request.pathParams.clear();
        matches(*best, request.pathSegments, &request.pathParams);
        best->handler(exchange);
        return;
    }
    if (!allowed.isEmpty()) {
        HttpResponse response = HttpResponse::error(405, QStringLiteral("method_not_allowed"));
        response.addHeader("Allow", allowed.join(", "));
        exchange->respond(response);
        return;
    }
    exchange->respond(HttpResponse::error(404, QStringLiteral("not_found")));
}

} // namespace quillary::dev
