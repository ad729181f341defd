#pragma once

#include "api/TranscriptionMinutes.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// The signed-in account's usage: who it is, raw counters and usage meters. Read leniently:
// only a missing or unreadable "usage" block fails the answer.
struct MeUsage {
    // Raw counters; anything but a finite number reads as 0.
    struct Meters {
        double transcribedSeconds = 0;
        double transforms = 0;
        double storageBytes = 0;
        static Meters fromJson(const QJsonValue &value);
        bool operator==(const Meters &) const = default;
    };

    struct Meter {
        QString key;
        QString label;
        QString display = QStringLiteral("count");
        double used = 0;
        double cap = 0;
        QString unit;
        std::optional<double> percent;
        bool locked = false;
        bool resets = true;
        std::optional<double> remainingMinutes;
        std::optional<double> limitMinutes;
        std::optional<QString> resetAt;
        // "week" marks a weekly meter.
        std::optional<QString> window;

        // Throws DecodeError ("unreadable meter") when key, label, used or cap break their rule.
        static Meter fromJson(const QJsonObject &object);
        bool operator==(const Meter &) const = default;
    };

    struct UsageBlock {
        Meters limits;
        Meters used;
        QString resetDateIso;
        // Unreadable entries dropped, then the first meter of each key kept.
        QList<Meter> meters;

        QList<Meter> aiMeters() const;
        // Not "ai_" and resetting each period.
        QList<Meter> nonAIMeters() const;
        // Not "ai_" and standing totals (resets false), such as storage.
        QList<Meter> nonAIMetersAlt() const;
        static UsageBlock fromJson(const QJsonObject &object);
        bool operator==(const UsageBlock &) const = default;
    };

    std::optional<QString> userId;
    std::optional<QString> email;
    std::optional<QString> name;
    // The account's plan name; watched by the settings window for changes.
    std::optional<QString> tier;
    UsageBlock usage;
    std::optional<bool> bot;

    static MeUsage fromJson(const QJsonObject &object);
    bool operator==(const MeUsage &) const = default;
};

// The account's transcription minutes: from the "transcription" meter when there is one, else
// from the raw counters; none when locked or without a usable limit.
std::optional<TranscriptionMinutes> transcriptionMinutes(const MeUsage &usage);

} // namespace quillary
