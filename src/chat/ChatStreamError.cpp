/*
 * Turns a refused chat answer into one typed error and gives each kind its user text.
 * chatStreamError() tries the specific refusals in a fixed order and falls back to the plain HTTP
 * status. The named constructors pair each kind with its own payload or number, and
 * errorDescription() relies on that pairing.
 */
#include "ChatStreamError.h"

#include "api/APIError.h"
#include "platform/JsonReader.h"
#include "platform/NotificationBus.h"

#include <cmath>

namespace quillary {

namespace {
// Used when a throttled answer names no usable waiting time; the user then reads "5 minutes".
constexpr qint64 kDefaultThrottleSeconds = 300;
}

// The payload must be the one that belongs to the kind, because errorDescription() dereferences it
// without a check. The other factories that take a refusal or message follow the same rule.
ChatStreamError ChatStreamError::cap(CapError refusal)
{
    ChatStreamError error(Kind::cap, 0);
    error.m_payload = std::move(refusal);
    return error;
}

ChatStreamError ChatStreamError::throttled(qint64 retryAfterSec)
{
    return ChatStreamError(Kind::throttled, retryAfterSec);
}

ChatStreamError ChatStreamError::http(int status)
{
    return ChatStreamError(Kind::http, status);
}

ChatStreamError ChatStreamError::sharedAI(UsageRefusal refusal)
{
    ChatStreamError error(Kind::sharedAI, 0);
    error.m_payload = std::move(refusal);
    return error;
}

ChatStreamError ChatStreamError::verificationRequired(QString message)
{
    ChatStreamError error(Kind::verificationRequired, 0);
    error.m_payload = std::move(message);
    return error;
}

ChatStreamError ChatStreamError::minutesExhausted(MinutesRefusal refusal)
{
    ChatStreamError error(Kind::minutesExhausted, 0);
    error.m_payload = std::move(refusal);
    return error;
}

// Rounding up never promises too short a wait: 60 seconds give 1 minute and 61 give 2. Zero or a
// negative value gives 1.
qint64 throttleMinutes(qint64 seconds)
{
    const auto minutes = static_cast<qint64>(std::ceil(static_cast<double>(seconds) / 60.0));
    return std::max<qint64>(1, minutes);
}

QString ChatStreamError::errorDescription() const
{
    switch (m_kind) {
    case Kind::cap:
        return capRefusalErrorText(*capError());
    case Kind::throttled: {
        const qint64 minutes = throttleMinutes(m_number);
        return QStringLiteral("You're chatting fast. Try again in %1 minute%2.")
            .arg(minutes)
            .arg(minutes >= 2 ? QStringLiteral("s") : QString());
    }
    case Kind::http:
        return QStringLiteral("Chat failed (%1). Try again.").arg(m_number);
    case Kind::sharedAI:
        return usageRefusal()->message;
    case Kind::verificationRequired:
        return *verificationText();
    case Kind::minutesExhausted:
        return minutesRefusal()->message;
    }
    return QStringLiteral("Chat failed (%1). Try again.").arg(m_number);
}

// An http error without an answer yields 0, not nullopt; nullopt means another kind of error.
std::optional<int> ChatStreamError::httpStatus() const
{
    if (m_kind == Kind::http) {
        return static_cast<int>(m_number);
    }
    return std::nullopt;
}

ChatStreamError chatStreamError(int status, const QByteArray &body, NotificationBus &bus)
{
    // Posted before the body is read, so listeners hear of the expired session whatever error is
    // returned below.
    if (status == 401) {
        bus.post(QString::fromLatin1(Notifications::kSessionExpired));
    }
    const std::optional<QJsonObject> object = jsonObjectIfAny(body);
    // The order decides when a body could fit more than one parser: the first match wins, and the
    // throttle check comes after all four.
    if (auto text = parseVerificationRequiredForAI(status, object)) {
        return ChatStreamError::verificationRequired(*text);
    }
    if (auto usage = parseUsageRefusal(status, object)) {
        return ChatStreamError::sharedAI(*usage);
    }
    if (auto minutes = parseMinutesRefusal(status, object)) {
        return ChatStreamError::minutesExhausted(*minutes);
    }
    if (auto cap = parseCapError(status, object)) {
        return ChatStreamError::cap(*cap);
    }
    // Only a JSON true counts as throttled; a missing key, 1 or "true" ends as a plain http error,
    // as does a body that gave no object.
    if (status != 429 || !object || object->value(QStringLiteral("throttled")) != QJsonValue(true)) {
        return ChatStreamError::http(status);
    }
    const std::optional<qint64> seconds = integralNumber(object->value(QStringLiteral("retry_after_sec")));
    return ChatStreamError::throttled(seconds.value_or(kDefaultThrottleSeconds));
}

} // namespace quillary
