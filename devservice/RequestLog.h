#pragma once

#include "HttpRequest.h"

#include <QDateTime>
#include <QJsonObject>

#include <deque>

namespace quillary::dev {

// One request as the service received it, before any fault or route acted on it.
struct LoggedRequest {
    quint64 sequence = 0;      // 1 for the first request since the service started
    quint64 connectionId = 0;  // equal for requests that shared one connection
    QByteArray method;
    QByteArray target;         // raw request target
    QByteArray rawPath;
    QByteArray rawQuery;
    HttpHeaders headers;       // in the order received, names in their original case
    QByteArray body;           // the body, or its head when the log cut it
    qsizetype bodySize = -1;   // the whole body's length as received; -1 reads as body.size()
    QDateTime receivedAt;

    // The log kept only the head of a longer body.
    bool bodyCut() const { return bodySize > body.size(); }

    std::optional<QByteArray> header(const QByteArray &name) const { return headerValue(headers, name); }
    // The entry as served to other processes: redacted().
    QJsonObject toJson() const;
    // A copy that keeps only values known to be harmless (ids, kinds, counts, states, the library's
    // own words): every other value in headers, query and body (JSON or form), every cookie's
    // value, a body of any other kind and an upload path become "[redacted]"; names stay.
    LoggedRequest redacted() const;
};

// The requests the service received, oldest first, for tests and scripts to inspect. Keeps
// the newest `capacity` entries, and of each body at most its first `bodyLimit` bytes, so a
// long-running service does not grow without bound, however large the bodies it takes (an
// import of notes of many megabytes). Entries hold the requests as received, bodies cut at the
// limit, for tests in this process; anything that leaves the process goes through
// LoggedRequest::redacted().
class RequestLog {
public:
    static constexpr qsizetype DefaultBodyLimit = 64 * 1024;

    void append(const HttpRequest &request, const QDateTime &receivedAt);
    void clear() { m_entries.clear(); }

    int size() const { return static_cast<int>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    QList<LoggedRequest> entries() const;
    // Entries with this method (empty for any) and raw path.
    QList<LoggedRequest> matching(const QByteArray &method, const QByteArray &rawPath) const;
    std::optional<LoggedRequest> last() const;

    void setCapacity(int capacity) { m_capacity = std::max(1, capacity); }
    void setBodyLimit(qsizetype bytes) { m_bodyLimit = std::max<qsizetype>(0, bytes); }

private:
    std::deque<LoggedRequest> m_entries;
    quint64 m_nextSequence = 1;
    int m_capacity = 2000;
    qsizetype m_bodyLimit = DefaultBodyLimit;
};

} // namespace quillary::dev
