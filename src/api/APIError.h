#pragma once

#include "api/QuotaRefusals.h"
#include "api/RevisionConflict.h"
#include "platform/QuillaryError.h"

#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>
#include <variant>

namespace quillary {

// The error of every operation of the service client: an answer that was not a success,
// mapped to one case with its user text.
class APIError : public QuillaryError {
public:
    // Declaration order matters: the numeric diagnostic code is the case's position.
    enum class Kind {
        http,
        cap,
        usageLimited,
        revisionConflict,
        rateLimited,
        itemInTrash,
        restoreConflict,
        verificationRequiredForAI,
        minutesExhausted,
        unauthorized,
        invalidCredentials,
        accountRemovedRecoveryPending,
        recoveryScopeChanged,
        badURL,
    };

    // `code` is the service's machine code (its "error", else its "code"); rules that look for
    // a refusal code read it, never the human message.
    static APIError http(int status, std::optional<QString> message = std::nullopt,
                         std::optional<QString> code = std::nullopt);
    static APIError cap(CapError refusal);
    static APIError usageLimited(UsageRefusal refusal);
    static APIError revisionConflict(RevisionConflict conflict);
    static APIError rateLimited(std::optional<qint64> retryAfter);
    static APIError itemInTrash(QString message);
    static APIError restoreConflict(QString message);
    static APIError verificationRequiredForAI(QString message);
    static APIError minutesExhausted(MinutesRefusal refusal);
    static APIError unauthorized();
    static APIError invalidCredentials();
    static APIError accountRemovedRecoveryPending();
    static APIError recoveryScopeChanged();
    static APIError badURL();

    Kind kind() const { return m_kind; }
    // The HTTP status of an `http` error; 0 for every other case.
    int status() const { return m_status; }
    // The server's human text of `http`, or the text payload of itemInTrash, restoreConflict
    // and verificationRequiredForAI.
    const std::optional<QString> &message() const { return m_message; }
    // The server's machine code of an `http` error.
    const std::optional<QString> &code() const { return m_code; }
    std::optional<qint64> retryAfter() const { return m_retryAfter; }
    const CapError *capError() const { return std::get_if<CapError>(&m_payload); }
    const UsageRefusal *usageRefusal() const { return std::get_if<UsageRefusal>(&m_payload); }
    const MinutesRefusal *minutesRefusal() const { return std::get_if<MinutesRefusal>(&m_payload); }
    const RevisionConflict *conflict() const { return std::get_if<RevisionConflict>(&m_payload); }

    QString errorDescription() const;
    QString userText() const override { return errorDescription(); }
    int diagnosticCode() const override { return static_cast<int>(m_kind); }
    std::optional<int> httpStatus() const override;

    // True for an `http` 404 and for restoreConflict: the target is gone for good.
    bool isUnavailable() const;
    static bool isUnavailable(const std::exception_ptr &error);

    bool operator==(const APIError &other) const;

private:
    explicit APIError(Kind kind);

    Kind m_kind;
    int m_status = 0;
    std::optional<QString> m_message;
    std::optional<QString> m_code;
    std::optional<qint64> m_retryAfter;
    std::variant<std::monostate, CapError, UsageRefusal, MinutesRefusal, RevisionConflict> m_payload;
};

// The parts of the answer mapping that other readers of refused answers share.
std::optional<QString> parseVerificationRequiredForAI(int status, const std::optional<QJsonObject> &body);
std::optional<APIError> parseTrashConflict(const std::optional<QJsonObject> &body);

} // namespace quillary
