#pragma once

#include "HttpResponse.h"

#include <QJsonObject>
#include <QString>

#include <vector>

namespace quillary::dev {

// Faults that the service applies to matching requests before any route sees them: a given
// answer, a delay, a dropped connection, or a request that is never answered. A rule matches
// the method (empty matches any) and the raw request path, exactly or as a prefix. Rules with
// a count apply to that many matching requests and then expire; Always keeps a rule until
// clear(). Requests under "/__dev/" are never faulted. Not thread-safe; used on the server's thread.
class FaultInjector {
public:
    enum class PathMatch { Exact, Prefix };
    static constexpr int Always = -1;

    enum class Action { None, Respond, Drop, Hang };
    // What to do with one request; consumed from the rules when taken.
    struct Plan {
        qint64 delayMs = 0;
        Action action = Action::None;
        HttpResponse response;
    };

    // Answers the next count matching requests with status and the JSON body.
    void failNext(const QString &method, const QString &path, int status, const QJsonObject &body,
                  int count = 1, PathMatch match = PathMatch::Exact);
    // Same with any answer (a plain-text body, extra headers).
    void respondNext(const QString &method, const QString &path, const HttpResponse &response,
                     int count = 1, PathMatch match = PathMatch::Exact);
    // Holds the answers (faulted or not) to matching requests back by ms milliseconds.
    void delay(const QString &method, const QString &path, qint64 ms,
               int count = Always, PathMatch match = PathMatch::Exact);
    // Closes the connection without an answer.
    void dropNext(const QString &method, const QString &path, int count = 1, PathMatch match = PathMatch::Exact);
    // Accepts the request and never answers; the client must time out or abort.
    void hangNext(const QString &method, const QString &path, int count = 1, PathMatch match = PathMatch::Exact);

    void clear() { m_rules.clear(); }
    bool isEmpty() const { return m_rules.empty(); }

    // The plan for one request: the first matching delay rule and the first matching
    // answer/drop/hang rule, in the order they were added; their counts go down by one.
    Plan take(const QByteArray &method, const QByteArray &rawPath);

private:
    struct Rule {
        QByteArray method;
        QByteArray path;
        PathMatch match = PathMatch::Exact;
        int remaining = 1;
        Action action = Action::None; // None marks a delay rule
        qint64 delayMs = 0;
        HttpResponse response;
    };
    void addRule(Rule rule, const QString &method, const QString &path, int count, PathMatch match);
    static bool matches(const Rule &rule, const QByteArray &method, const QByteArray &rawPath);
    void consume(std::size_t index);

    std::vector<Rule> m_rules;
};

} // namespace quillary::dev
