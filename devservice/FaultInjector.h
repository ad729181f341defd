#pragma once

#include "HttpResponse.h"

#include <QJsonObject>
#include <QString>

#include <vector>

namespace quillary::dev {

// Faults that the service applies to matching requests: a given answer, a delay, a dropped
// connection, a request that is never answered, or an answer of the route that is cut short
// after the route applied the request. A rule matches
// the method (empty matches any) and the raw request path, exactly or as a prefix. Rules with
// a count apply to that many matching requests and then expire; Always keeps a rule until
// clear(). Requests under "/__dev/" are never faulted. Not thread-safe; used on the server's thread.
class FaultInjector {
public:
    enum class PathMatch { Exact, Prefix };
    static constexpr int Always = -1;

    enum class Action { None, Respond, Drop, Hang, CutAnswer, ResetStream, StallStream };
    // What to do with one request; consumed from the rules when taken.
    struct Plan {
        qint64 delayMs = 0;
        Action action = Action::None;
        HttpResponse response;
        // CutAnswer: body bytes of the route's answer that still go out; -1 sends nothing at all.
        // ResetStream: body bytes of the streamed answer that go out before the reset.
        // StallStream: body bytes of the streamed answer that go out before it stalls.
        qsizetype keepBodyBytes = -1;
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
    // Lets the route handle the request (its write is applied), then closes the connection
    // instead of answering: the client cannot tell whether the request took effect.
    void dropAfterHandlingNext(const QString &method, const QString &path, int count = 1,
                               PathMatch match = PathMatch::Exact);
    // Lets the route handle the request and sends its answer with the full Content-Length but
    // only the first keepBodyBytes of the body (never all of it), then closes the connection. A streamed answer
    // is dropped before its head instead.
    void truncateAnswerNext(const QString &method, const QString &path, qsizetype keepBodyBytes, int count = 1,
                            PathMatch match = PathMatch::Exact);

    // Lets the route stream its answer: the head and the first keepBodyBytes bytes of the body
    // (never all of it, however the route cuts it into chunks) go out, then the connection is
    // reset (a TCP RST, as a peer or proxy that crashes sends). A whole answer is sent as usual.
    void resetStreamNext(const QString &method, const QString &path, qsizetype keepBodyBytes, int count = 1,
                         PathMatch match = PathMatch::Exact);

    // Lets the route stream its answer: the head and the chunks of the body that fit whole
    // within keepBodyBytes go out, then nothing more; the answer never ends and the connection
    // stays open until the client goes (a stream held up on its way: the answer is still coming
    // when the client acts).
    void stallStreamNext(const QString &method, const QString &path, qsizetype keepBodyBytes, int count = 1,
                         PathMatch match = PathMatch::Exact);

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
        qsizetype keepBodyBytes = -1;
    };
    void addRule(Rule rule, const QString &method, const QString &path, int count, PathMatch match);
    static bool matches(const Rule &rule, const QByteArray &method, const QByteArray &rawPath);
    void consume(std::size_t index);

    std::vector<Rule> m_rules;
};

} // namespace quillary::dev
