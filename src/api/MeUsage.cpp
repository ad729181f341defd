/*
 * Turns the account's usage answer into a MeUsage value and works out the transcription minutes
 * from it. Parsing runs from the outer object down through the usage block to the single meters,
 * and the strictness differs by level: a missing usage block fails the whole read, an unreadable
 * meter is dropped, and a bad counter becomes 0. transcriptionMinutes then works on the parsed
 * value alone, preferring the "transcription" meter over the raw second counters. The meter lists
 * are filtered copies of the one list built while parsing.
 */
#include "MeUsage.h"

#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"

#include <QSet>

#include <cmath>

namespace quillary {

namespace {

// Upper bound for minute values. It lies well within qint64, so casting a clamped double is
// defined; a limit at or above it counts as no usable limit in transcriptionMinutes.
constexpr double MinutesCeiling = 1'000'000'000.0;

// Infinity and NaN are turned into "none" here, so the arithmetic and comparisons on parsed meters
// start from finite numbers.
std::optional<double> finiteNumber(const JsonReader &reader, const QString &field)
{
    const auto number = reader.lenientDouble(field);
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    return number;
}

// Trimmed text; none when missing, mistyped or blank.
std::optional<QString> trimmedText(const JsonReader &reader, const QString &field)
{
    const auto text = reader.lenientString(field);
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text->trimmed();
}

// Rounds down and clamps to 0 through MinutesCeiling: 179.5 gives 179, and an overdrawn -3 gives
// 0. Clamping has to come before the cast, since converting an out-of-range double to an integer
// is undefined.
qint64 wholeMinutes(double value)
{
    if (value <= 0) {
        return 0;
    }
    return static_cast<qint64>(std::floor(std::min(value, MinutesCeiling)));
}

} // namespace

MeUsage::Meters MeUsage::Meters::fromJson(const QJsonValue &value)
{
    Meters meters;
    // A missing or mistyped block yields all zeros, which transcriptionMinutes later takes as
    // having no limit.
    if (!value.isObject()) {
        return meters;
    }
    const JsonReader reader(value.toObject());
    meters.transcribedSeconds = finiteNumber(reader, QStringLiteral("transcribedSeconds")).value_or(0);
    meters.transforms = finiteNumber(reader, QStringLiteral("transforms")).value_or(0);
    meters.storageBytes = finiteNumber(reader, QStringLiteral("storageBytes")).value_or(0);
    return meters;
}

MeUsage::Meter MeUsage::Meter::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    const auto key = trimmedText(reader, QStringLiteral("key"));
    const auto label = trimmedText(reader, QStringLiteral("label"));
    const auto used = finiteNumber(reader, QStringLiteral("used"));
    const auto cap = finiteNumber(reader, QStringLiteral("cap"));
    // These four have no sensible default, so the meter is refused as a whole.
    // UsageBlock::fromJson catches the error and goes on with the next entry.
    if (!key || !label || !used || !cap) {
        throw DecodeError(QStringLiteral("unreadable meter"));
    }
    Meter meter;
    meter.key = *key;
    meter.label = *label;
    meter.display = trimmedText(reader, QStringLiteral("display")).value_or(QStringLiteral("count"));
    meter.used = *used;
    meter.cap = *cap;
    meter.unit = trimmedText(reader, QStringLiteral("unit")).value_or(QString());
    // Stays empty when absent, so that "not given" can be told apart from 0; the two minute fields
    // below do the same, and transcriptionMinutes relies on it for its fallbacks.
    meter.percent = finiteNumber(reader, QStringLiteral("percent"));
    meter.locked = reader.lenientBool(QStringLiteral("locked")).value_or(false);
    // Defaults to true, so a non-AI meter without the flag lands in nonAIMeters rather than
    // nonAIMetersAlt.
    meter.resets = reader.lenientBool(QStringLiteral("resets")).value_or(true);
    meter.remainingMinutes = finiteNumber(reader, QStringLiteral("remainingMinutes"));
    meter.limitMinutes = finiteNumber(reader, QStringLiteral("limitMinutes"));
    meter.resetAt = trimmedText(reader, QStringLiteral("resetAt"));
    meter.window = trimmedText(reader, QStringLiteral("window"));
    return meter;
}

MeUsage::UsageBlock MeUsage::UsageBlock::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    UsageBlock block;
    block.limits = Meters::fromJson(reader.value(QStringLiteral("limits")));
    block.used = Meters::fromJson(reader.value(QStringLiteral("used")));
    block.resetDateIso = reader.lenientString(QStringLiteral("resetDateIso")).value_or(QString());
    const QJsonValue meters = reader.value(QStringLiteral("meters"));
    QSet<QString> seen;
    // toArray gives an empty array for anything that isn't one, so a missing "meters" simply
    // leaves the list empty.
    for (const QJsonValue &entry : meters.toArray()) {
        if (!entry.isObject()) {
            continue;
        }
        try {
            Meter meter = Meter::fromJson(entry.toObject());
            // The first meter of a key wins.
            if (!seen.contains(meter.key)) {
                // The key is recorded only after the meter was read, so a broken first entry
                // doesn't block a later readable one with the same key.
                seen.insert(meter.key);
                block.meters.append(meter);
            }
        } catch (const DecodeError &) {
        }
    }
    return block;
}

// Together with the two lists below this splits the meters without overlap: the case-sensitive
// "ai_" prefix is decided first, whatever resets says, and the rest divide on resets. Order is
// kept.
QList<MeUsage::Meter> MeUsage::UsageBlock::aiMeters() const
{
    QList<Meter> selected;
    for (const Meter &meter : meters) {
        if (meter.key.startsWith(QLatin1String("ai_"), Qt::CaseSensitive)) {
            selected.append(meter);
        }
    }
    return selected;
}

QList<MeUsage::Meter> MeUsage::UsageBlock::nonAIMeters() const
{
    QList<Meter> selected;
    for (const Meter &meter : meters) {
        if (!meter.key.startsWith(QLatin1String("ai_"), Qt::CaseSensitive) && meter.resets) {
            selected.append(meter);
        }
    }
    return selected;
}

QList<MeUsage::Meter> MeUsage::UsageBlock::nonAIMetersAlt() const
{
    QList<Meter> selected;
    for (const Meter &meter : meters) {
        if (!meter.key.startsWith(QLatin1String("ai_"), Qt::CaseSensitive) && !meter.resets) {
            selected.append(meter);
        }
    }
    return selected;
}

MeUsage MeUsage::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    MeUsage usage;
    usage.userId = reader.lenientString(QStringLiteral("userId"));
    usage.email = reader.lenientString(QStringLiteral("email"));
    usage.name = reader.lenientString(QStringLiteral("name"));
    usage.tier = reader.lenientString(QStringLiteral("tier"));
    // The one strict read: requireObject fails the whole answer, while the fields around it just
    // stay empty.
    usage.usage = UsageBlock::fromJson(reader.requireObject(QStringLiteral("usage")));
    usage.bot = reader.lenientBool(QStringLiteral("bot"));
    return usage;
}

std::optional<TranscriptionMinutes> transcriptionMinutes(const MeUsage &usage)
{
    const MeUsage::UsageBlock &block = usage.usage;
    for (const MeUsage::Meter &meter : block.meters) {
        if (meter.key != QLatin1String("transcription")) {
            continue;
        }
        const double limit = meter.limitMinutes.value_or(meter.cap);
        // A locked or unlimited meter ends the search with none instead of falling through to the
        // raw counters. The negated comparisons would also reject NaN.
        if (meter.locked || !(limit > 0) || !(limit < MinutesCeiling)) {
            return std::nullopt;
        }
        TranscriptionMinutes minutes;
        // An explicit remainder wins; otherwise it is derived, so a cap of 300 with 120.5 used
        // leaves 179.
        minutes.remaining = wholeMinutes(meter.remainingMinutes.value_or(meter.cap - meter.used));
        minutes.limit = wholeMinutes(limit);
        minutes.resetAt = meter.resetAt.value_or(block.resetDateIso);
        minutes.window = meter.window == QStringLiteral("week") ? TranscriptionMinutes::Window::week : TranscriptionMinutes::Window::month;
        return minutes;
    }
    // Reached only without a "transcription" meter. The counters are in seconds: a limit of 5400
    // with 1000 used gives 90 minutes in total and 73 remaining.
    const double total = block.limits.transcribedSeconds;
    if (!(total > 0) || !(total / 60 < MinutesCeiling)) {
        return std::nullopt;
    }
    TranscriptionMinutes minutes;
    minutes.limit = static_cast<qint64>(std::floor(total / 60));
    minutes.remaining = wholeMinutes((total - block.used.transcribedSeconds) / 60);
    minutes.resetAt = block.resetDateIso;
    minutes.window = TranscriptionMinutes::Window::month;
    return minutes;
}

} // namespace quillary
