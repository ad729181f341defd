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
    QByteArray body;
    QDateTime receivedAt;

    std::optional<QByteArray> header(const QByteArray &name) const { return headerValue(headers, name); }
    // The entry as served to other processes: redacted().
    QJsonObject toJson() const;
    // A copy that keeps only values known to be harmless (ids, kinds, counts, states, the library's
    // own words): every other value in headers, query and body (JSON or form), every cookie's
    // value, a body of any other kind and an upload path become "[redacted]"; names stay.
    LoggedRequest redacted() const;
};

// The requests the service received, oldest first, for tests and scripts to inspect. Keeps
// the newest `capacity` entries so a long-running service does not grow without bound.
// Entries hold the requests as received, for tests in this process; anything that leaves the
// process goes through LoggedRequest::redacted().
class RequestLog {
public:
    void append(const HttpRequest &request, const QDateTime &receivedAt);
    void clear() { m_entries.clear(); }

    int size() const { return static_cast<int>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    QList<LoggedRequest> entries() const;
    // Entries with this method (empty for any) and raw path.
    QList<LoggedRequest> matching(const QByteArray &method, const QByteArray &rawPath) const;
    std::optional<LoggedRequest> last() const;

    void setCapacity(int capacity) { m_capacity = std::max(1, capacity); }

private:
    std::deque<LoggedRequest> m_entries;
    quint64 m_nextSequence = 1;
    int m_capacity = 2000;
};

} // namespace quillary::dev
