#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace quillary::dev {

// A sliding-window limit: at most `limit` accepted attempts per key within `windowSeconds`.
// Refused attempts do not count. Time comes from the caller, so tests move it at will.
class RateLimiter {
public:
    RateLimiter(int limit, qint64 windowSeconds) : m_limit(limit), m_windowSeconds(windowSeconds) {}

    // Records an attempt at now. None when accepted; otherwise the whole seconds (at least 1)
    // until the oldest attempt in the window leaves it.
    std::optional<qint64> attempt(const QString &key, const QDateTime &now);

private:
    int m_limit;
    qint64 m_windowSeconds;
    QHash<QString, QList<QDateTime>> m_attempts;
};

} // namespace quillary::dev
