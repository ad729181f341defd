#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

namespace quillary {

// A refusal of a capped resource (storage, saves, chat, minutes, summaries, ...).
struct CapError {
    int status = 0;
    QString error;
    std::optional<QString> resource;
    std::optional<QString> tier;
    std::optional<qint64> used;
    std::optional<qint64> cap;
    std::optional<QString> resetAt;

    // The refusal that stands for running out of transcription minutes.
    static CapError transcriptionMinutes(std::optional<QString> resetAt, std::optional<qint64> cap);

    bool operator==(const CapError &) const = default;
};

// A refusal of the shared AI allowance.
struct UsageRefusal {
    QString message;
    std::optional<QString> resetAt;

    bool operator==(const UsageRefusal &) const = default;
};

// A refusal for lack of transcription minutes.
struct MinutesRefusal {
    QString message;
    std::optional<qint64> minutesRemaining;
    std::optional<QString> resetAt;
    std::optional<qint64> cap;

    bool operator==(const MinutesRefusal &) const = default;
};

// What the user is told about a cap refusal.
struct RefusalNotice {
    QString reason;
    QString action;
    std::optional<QString> resource;
    std::optional<QString> detail;

    bool operator==(const RefusalNotice &) const = default;
};

// The feature in whose context a cap refusal is shown.
enum class RefusalFeature : std::uint8_t {
    none = 0,
    transcribe = 1,
    adapt = 2,
    create = 3,
    research = 4,
    webSearch = 5,
    save = 6,
    record = 7,
    dictation = 8,
    chat = 9,
};

std::optional<CapError> parseCapError(int status, const std::optional<QJsonObject> &body);
std::optional<UsageRefusal> parseUsageRefusal(int status, const std::optional<QJsonObject> &body);
std::optional<MinutesRefusal> parseMinutesRefusal(int status, const std::optional<QJsonObject> &body);

RefusalNotice quotaRefusalNotice(const CapError &refusal, RefusalFeature feature = RefusalFeature::none);
// The error text of a cap refusal: the notice's reason without a feature, followed by ".".
QString capRefusalErrorText(const CapError &refusal);

// "March 5": month and day in en_US, UTC.
QString minutesRenewalDateText(const QDateTime &when);
QString minutesShortfallText(qint64 minutesLeft, const std::optional<QString> &resetAt);
QString minutesExhaustedText(const std::optional<QString> &resetAt);

// A renewal time as the service writes it, with or without fractional seconds; none otherwise.
std::optional<QDateTime> parseResetDate(const QString &text);
// A number of a minutes body: integers unchanged, finite fractions truncated toward zero,
// anything else (strings, Booleans, numbers beyond 64 bits) none.
std::optional<qint64> intFromJSON(const QJsonValue &value);

} // namespace quillary
