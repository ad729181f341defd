/*
 * Turns refused service answers (402 and 429) into typed refusals, and those into the sentences
 * the user reads. The three parsers each take a status and an optional body, and return none when
 * the answer is not of their kind. They do not consult each other, and one 402 body can satisfy
 * both the cap parser and the minutes parser, so a caller has to choose between the two results.
 * Reset times stay as received text in the refusals and are parsed only when a sentence needs a
 * date.
 */
#include "QuotaRefusals.h"

#include "platform/Iso8601.h"
#include "platform/JsonReader.h"

#include <QLocale>
#include <QSet>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

const QString kTranscriptionMinutesExhausted = QStringLiteral("transcription_minutes_exhausted");
const QString kQuotaExceeded = QStringLiteral("quota_exceeded");
const QString kUploadCapExceeded = QStringLiteral("upload_cap_exceeded");
const QString kStorageFull = QStringLiteral("storage_full");
const QString kMonthlyCapReached = QStringLiteral("monthly_cap_reached");
const QString kAiPoolLimitReached = QStringLiteral("ai_pool_limit_reached");

// The refusal codes of a 402 answer that stand for a cap; built once, read-only afterwards.
const QSet<QString> &quotaRefusalCodes()
{
    // The monthly chat cap is left out because it counts only with status 429, which parseCapError
    // tests separately.
    static const QSet<QString> codes{kQuotaExceeded, kUploadCapExceeded, kStorageFull};
    return codes;
}

// A key is read as text only when its value is a JSON string; a missing body has no keys.
std::optional<QString> stringField(const std::optional<QJsonObject> &body, const QString &key)
{
    if (!body) {
        return std::nullopt;
    }
    const QJsonValue value = body->value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

// A missing body gives Undefined, the same value QJsonObject gives for a missing key, so number
// readers need no separate case for it.
QJsonValue field(const std::optional<QJsonObject> &body, const QString &key)
{
    return body ? body->value(key) : QJsonValue(QJsonValue::Undefined);
}

// Gives an empty string for an absent or unreadable time. The callers then leave out the renewal
// sentence instead of showing a broken date.
QString renewalSentenceDate(const std::optional<QString> &resetAt)
{
    if (!resetAt) {
        return {};
    }
    const auto date = parseResetDate(*resetAt);
    return date ? minutesRenewalDateText(*date) : QString();
}

// Decides which resource a notice speaks of. The resource named by the refusal wins over the
// feature: "storage" received while transcribing stays "storage". Only without one is it derived
// from the feature, and with no feature either the result is empty, which leads to the general
// notice.
QString effectiveResource(const CapError &refusal, RefusalFeature feature)
{
    if (refusal.resource) {
        return *refusal.resource;
    }
    switch (feature) {
    case RefusalFeature::transcribe:
    case RefusalFeature::adapt:
    case RefusalFeature::record:
    case RefusalFeature::dictation:
        return QStringLiteral("transcription");
    case RefusalFeature::create:
        return QStringLiteral("creations");
    case RefusalFeature::research:
        return QStringLiteral("research");
    case RefusalFeature::webSearch:
        return QStringLiteral("web_search");
    case RefusalFeature::save:
        return QStringLiteral("storage");
    case RefusalFeature::chat:
        return QStringLiteral("chat");
    case RefusalFeature::none:
        break;
    }
    return {};
}

} // namespace

// Builds a refusal locally in the shape parseCapError gives a 402 transcription quota. The cap is
// held at 1 or more, the threshold parseMinutesRefusal uses to tell spent minutes from a plan with
// no allowance: none and 0 become 1, and 300 stays 300.
CapError CapError::transcriptionMinutes(std::optional<QString> resetAt, std::optional<qint64> cap)
{
    CapError refusal;
    refusal.status = 402;
    refusal.error = kQuotaExceeded;
    refusal.resource = QStringLiteral("transcription");
    refusal.cap = std::max<qint64>(cap.value_or(1), 1);
    refusal.resetAt = std::move(resetAt);
    return refusal;
}

std::optional<qint64> intFromJSON(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const QVariant v = value.toVariant();
    // Integers are taken directly, because a double holds whole numbers exactly only up to 2^53
    // and a larger one could change on the way.
    if (v.typeId() == QMetaType::LongLong) {
        return v.toLongLong();
    }
    // Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2.
    const double d = std::trunc(value.toDouble());
    // Beyond the signed 64-bit range (or not finite) the number cannot be held; it reads as absent.
    if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

// The form with fractional seconds is tried first, and the plain form only if that fails.
std::optional<QDateTime> parseResetDate(const QString &text)
{
    if (auto date = Iso8601::parseWithFraction(text)) {
        return date;
    }
    return Iso8601::parseWithoutFraction(text);
}

std::optional<CapError> parseCapError(int status, const std::optional<QJsonObject> &body)
{
    QStringList candidates;
    // Collects both keys, "code" first, instead of stopping at the first one present. With code
    // "other" and error "quota_exceeded" on a 402, the first is not recognised and the second
    // still makes it a cap refusal.
    for (const QString &key : {QStringLiteral("code"), QStringLiteral("error")}) {
        if (auto code = stringField(body, key)) {
            candidates.append(*code);
        }
    }
    std::optional<QString> recognised;
    for (const QString &code : std::as_const(candidates)) {
        // Code and status must agree: "monthly_cap_reached" with 402, or "storage_full" with 429,
        // is not taken as a cap refusal.
        if ((status == 402 && quotaRefusalCodes().contains(code)) || (status == 429 && code == kMonthlyCapReached)) {
            recognised = code;
            break;
        }
    }
    if (!recognised) {
        return std::nullopt;
    }
    CapError refusal;
    refusal.status = status;
    refusal.error = *recognised;
    refusal.resource = stringField(body, QStringLiteral("resource"));
    refusal.tier = stringField(body, QStringLiteral("tier"));
    refusal.used = integralNumber(field(body, QStringLiteral("used")));
    refusal.cap = integralNumber(field(body, QStringLiteral("cap")));
    refusal.resetAt = stringField(body, QStringLiteral("resetAt"));
    // Both spellings of the key are accepted, and "resetAt" wins when both hold strings.
    if (!refusal.resetAt) {
        refusal.resetAt = stringField(body, QStringLiteral("reset_at"));
    }
    return refusal;
}

std::optional<UsageRefusal> parseUsageRefusal(int status, const std::optional<QJsonObject> &body)
{
    // Comparing an absent "error" with the code counts as unequal, so a body without that key is
    // turned away here too.
    if (status != 429 || !body || body->isEmpty() || stringField(body, QStringLiteral("error")) != kAiPoolLimitReached) {
        return std::nullopt;
    }
    UsageRefusal refusal;
    refusal.message = stringField(body, QStringLiteral("message"))
                          .value_or(QStringLiteral("Shared AI usage limit reached. Check Settings for the reset time."));
    refusal.resetAt = stringField(body, QStringLiteral("resetAt"));
    // The nested weekly time is only a fallback. It is used when the top level has no "resetAt"
    // string, and each level's type is checked so that an odd body leaves the time none without
    // rejecting the refusal.
    if (!refusal.resetAt) {
        const QJsonValue pool = body->value(QStringLiteral("pool"));
        if (pool.isObject()) {
            const QJsonValue weekly = pool.toObject().value(QStringLiteral("weeklyResetAt"));
            if (weekly.isString()) {
                refusal.resetAt = weekly.toString();
            }
        }
    }
    return refusal;
}

std::optional<MinutesRefusal> parseMinutesRefusal(int status, const std::optional<QJsonObject> &body)
{
    if (status != 402 || !body) {
        return std::nullopt;
    }
    // Read before the refusal is accepted, because the cap helps decide whether it is one. A
    // fraction is truncated first, so a cap of 0.5 counts as 0 and does not pass the test for 1 or
    // more below.
    const std::optional<qint64> cap = intFromJSON(field(body, QStringLiteral("cap")));
    const auto code = stringField(body, QStringLiteral("code"));
    const auto error = stringField(body, QStringLiteral("error"));
    const bool exhausted = code == kTranscriptionMinutesExhausted || error == kTranscriptionMinutesExhausted;
    // A transcription quota with no allowance at all is an ordinary cap refusal.
    const bool transcriptionQuota = error == kQuotaExceeded
                                    && stringField(body, QStringLiteral("resource")) == QStringLiteral("transcription")
                                    && cap && *cap >= 1;
    if (!exhausted && !transcriptionQuota) {
        return std::nullopt;
    }
    MinutesRefusal refusal;
    refusal.cap = cap;
    refusal.minutesRemaining = intFromJSON(field(body, QStringLiteral("minutesRemaining")));
    // An empty time is treated as absent, so refusal.resetAt is either none or has some text.
    if (auto resetAt = stringField(body, QStringLiteral("resetAt")); resetAt && !resetAt->isEmpty()) {
        refusal.resetAt = resetAt;
    }
    // The service's own message is preferred, unless it is blank after trimming. Otherwise the
    // text depends on the minutes left: 3 says the item is longer than the 3 minutes left, while
    // 0, a negative number or none says the minutes are used up.
    const QString message = stringField(body, QStringLiteral("message")).value_or(QString()).trimmed();
    if (!message.isEmpty()) {
        refusal.message = message;
    } else if (refusal.minutesRemaining && *refusal.minutesRemaining >= 1) {
        refusal.message = minutesShortfallText(*refusal.minutesRemaining, refusal.resetAt);
    } else {
        refusal.message = minutesExhaustedText(refusal.resetAt);
    }
    return refusal;
}

// The tests run from the most specific to the most general, and their order matters. A full
// storage, a 429 and an upload cap are settled by code or status before any resource is looked at,
// so a 429 speaks of chat whatever resource it names. The remaining refusals are told apart by
// resource.
RefusalNotice quotaRefusalNotice(const CapError &refusal, RefusalFeature feature)
{
    const auto notice = [](const char *reason, const char *action, std::optional<QString> resource,
                           std::optional<QString> detail = std::nullopt) {
        return RefusalNotice{QString::fromUtf8(reason), QString::fromUtf8(action), std::move(resource), std::move(detail)};
    };
    if (refusal.error == kStorageFull) {
        return notice("Your storage is full", "keep more files", QStringLiteral("storage"),
                      QStringLiteral("Nothing is deleted. Notes keep working; new uploads wait until there's room."));
    }
    if (refusal.status == 429) {
        return notice("You've used this month's chat", "keep chatting", QStringLiteral("chat"));
    }
    if (refusal.error == kUploadCapExceeded) {
        return notice("You've used this month's saves", "save more", QStringLiteral("uploads"));
    }
    const QString resource = effectiveResource(refusal, feature);
    if (resource == QLatin1String("transcription")) {
        return notice("You're out of transcription minutes",
                      feature == RefusalFeature::adapt ? "adapt this item" : "transcribe this item",
                      QStringLiteral("transcription"));
    }
    // Two received names share one notice, and both are reported onward as "summaries".
    if (resource == QLatin1String("transforms") || resource == QLatin1String("summaries")) {
        return notice("You've used this month's adaptive summaries", "adapt this item", QStringLiteral("summaries"));
    }
    if (resource == QLatin1String("creations")) {
        return notice("You've used this month's creations", "create more", QStringLiteral("creations"));
    }
    if (resource == QLatin1String("research")) {
        return notice("You've used this month's deep research runs", "run more research", QStringLiteral("research"));
    }
    if (resource == QLatin1String("web_search")) {
        return notice("Web search from chat isn't available right now", "search the web from chat",
                      QStringLiteral("web_search"));
    }
    if (resource == QLatin1String("storage_bytes") || resource == QLatin1String("storage")) {
        return notice("You're out of storage", "keep more files", QStringLiteral("storage"));
    }
    // Passes on the refusal's own resource, which may be none, and not the one derived from the
    // feature.
    return notice("You've reached a limit on your plan", "continue", refusal.resource);
}

// With no feature to fall back on, a "quota_exceeded" 402 that names no resource reads "You've
// reached a limit on your plan."
QString capRefusalErrorText(const CapError &refusal)
{
    return quotaRefusalNotice(refusal, RefusalFeature::none).reason + QLatin1Char('.');
}

QString minutesRenewalDateText(const QDateTime &when)
{
    // The same words whatever the user's own locale and zone.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The conversion to UTC comes before formatting and can move the day: a late evening west of
    // Greenwich may read as the next day.
    return english.toString(when.toTimeZone(QTimeZone::utc()), QStringLiteral("MMMM d"));
}

// Only exactly 1 takes the singular. The renewal sentence is added only when the time can be read.
QString minutesShortfallText(qint64 minutesLeft, const std::optional<QString> &resetAt)
{
    QString text = QStringLiteral("This is longer than the ") + QString::number(minutesLeft)
                   + (minutesLeft == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"))
                   + QStringLiteral(" you have left.");
    const QString date = renewalSentenceDate(resetAt);
    if (!date.isEmpty()) {
        text += QStringLiteral(" Minutes renew on ") + date + QLatin1Char('.');
    }
    return text;
}

QString minutesExhaustedText(const std::optional<QString> &resetAt)
{
    const QString date = renewalSentenceDate(resetAt);
    if (date.isEmpty()) {
        return QStringLiteral("You're out of transcription minutes.");
    }
    return QStringLiteral("You're out of transcription minutes. They renew on ") + date + QLatin1Char('.');
}

} // namespace quillary
