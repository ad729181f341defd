#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quillary {

// The account's transcription minutes as the usage answer gives them. Built in code, never
// decoded or encoded.
struct TranscriptionMinutes {
    enum class Window {
        month,
        week,
    };

    // Whole minutes left in the current window; never built below 0.
    qint64 remaining = 0;
    std::optional<qint64> limit;
    // When the allowance renews, as the service wrote it (may be empty).
    std::optional<QString> resetAt;
    Window window = Window::month;

    // What the recording screens show when no minutes remain.
    QString exhaustedMessage() const;
    // "<minutes> min left this month" (or "week"); no singular form.
    static QString leftLabel(qint64 minutes, Window window);

    static QString rawValue(Window window);
    // Exactly "month" or "week"; anything else gives none.
    static std::optional<Window> windowFromRawValue(const QString &raw);

    bool operator==(const TranscriptionMinutes &) const = default;
};

// The short date of a reset moment, such as "Mar 5": English month abbreviation and day,
// in UTC, whatever the user's locale and zone.
QString formatResetDate(const QDateTime &date);

} // namespace quillary
