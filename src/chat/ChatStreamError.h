#pragma once

#include "api/QuotaRefusals.h"
#include "platform/QuillaryError.h"

#include <QByteArray>
#include <QString>

#include <exception>

#include <variant>

namespace quillary {

class NotificationBus;

// The error of every chat request the service refused, with one user text per case.
class ChatStreamError : public QuillaryError {
public:
    enum class Kind { cap, throttled, http, sharedAI, verificationRequired, minutesExhausted };

    static ChatStreamError cap(CapError refusal);
    static ChatStreamError throttled(qint64 retryAfterSec);
    // 0 when there was no HTTP answer, or none that could be used.
    static ChatStreamError http(int status);
    static ChatStreamError sharedAI(UsageRefusal refusal);
    static ChatStreamError verificationRequired(QString message);
    static ChatStreamError minutesExhausted(MinutesRefusal refusal);

    Kind kind() const { return m_kind; }
    // The status of http; 0 for every other case.
    int status() const { return m_kind == Kind::http ? m_number : 0; }
    qint64 retryAfterSec() const { return m_kind == Kind::throttled ? m_number : 0; }
    const CapError *capError() const { return std::get_if<CapError>(&m_payload); }
    const UsageRefusal *usageRefusal() const { return std::get_if<UsageRefusal>(&m_payload); }
    const MinutesRefusal *minutesRefusal() const { return std::get_if<MinutesRefusal>(&m_payload); }
    const QString *verificationText() const { return std::get_if<QString>(&m_payload); }

    QString errorDescription() const;
    QString userText() const override { return errorDescription(); }
    int diagnosticCode() const override { return 7000 + static_cast<int>(m_kind); }
    std::optional<int> httpStatus() const override;

    bool operator==(const ChatStreamError &other) const
    {
        return m_kind == other.m_kind && m_number == other.m_number && m_payload == other.m_payload;
    }

private:
    ChatStreamError(Kind kind, qint64 number) : m_kind(kind), m_number(number) {}

    Kind m_kind;
    qint64 m_number = 0;
    std::variant<std::monostate, CapError, UsageRefusal, MinutesRefusal, QString> m_payload;
};

// The error a refused chat answer stands for. Posts "quillary.sessionExpired" for a 401.
ChatStreamError chatStreamError(int status, const QByteArray &body, NotificationBus &bus);

// Whether the failure is an error of type E (a cancellation, a transport error, ...).
template <typename E>
bool failedWith(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false; // another kind of failure
    }
}

// Minutes shown by the throttled text: seconds / 60 rounded up, at least 1.
qint64 throttleMinutes(qint64 seconds);

} // namespace quillary
