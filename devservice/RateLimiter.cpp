/*
 * Keeps the accepted times per key, drops expired ones on each attempt and, when the window is
 * full, works out the wait.
 */
#include "RateLimiter.h"

namespace quillary::dev {

std::optional<qint64> RateLimiter::attempt(const QString &key, const QDateTime &now)
{
    QList<QDateTime> &attempts = m_attempts[key];
    const QDateTime windowStart = now.addSecs(-m_windowSeconds);
    attempts.removeIf([&windowStart](const QDateTime &at) { return at <= windowStart; });
    if (attempts.size() < m_limit) {
        attempts.append(now);
        return std::nullopt;
    }
    // Rounded up: 1500 ms left give (1500 + 999) / 1000 = 2 seconds.
    const qint64 msLeft = now.msecsTo(attempts.first().addSecs(m_windowSeconds));
    return std::max<qint64>(1, (msLeft + 999) / 1000);
}

} // namespace quillary::dev
