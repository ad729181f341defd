#pragma once

#include "HttpExchange.h"

#include <functional>
#include <memory>
#include <vector>

namespace quillary::dev {

// Maps method and path to handlers. Patterns are matched segment by segment against the
// percent-decoded path: "/api/items/{itemId}/outputs/{outputId}" captures two segments into
// HttpRequest::pathParams (an encoded "/" inside an id stays inside its segment). Where two
// patterns match, the one with a literal segment at the first difference wins.
class Router {
public:
    using Handler = std::function<void(const std::shared_ptr<HttpExchange> &)>;

    void add(const QByteArray &method, const QString &pattern, Handler handler);

    // Answers the exchange with the matching handler; 404 {"error":"not_found"} when no pattern
    // matches the path, 405 {"error":"method_not_allowed"} with Allow when only the method is wrong.
    void dispatch(const std::shared_ptr<HttpExchange> &exchange) const;

private:
    struct Route {
        QByteArray method;
        QString pattern;
        QStringList segments;
        Handler handler;
    };
    static bool matches(const Route &route, const QStringList &path, QHash<QString, QString> *params);
    static bool moreSpecific(const Route &a, const Route &b);

    std::vector<Route> m_routes;
};

} // namespace quillary::dev
