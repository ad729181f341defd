#pragma once

#include "api/SignupEmailVerification.h"
#include "platform/CancelToken.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class APIClient;
class Clock;

// The e-mail verification page's state and operations: it loads the account's status, sends a
// code (with a resend wait), takes the 8-digit code, lets the address be replaced, completes a
// verification the service is promoting, and awaits `finished` once a fresh status says the
// address is verified or not enrolled. One operation at a time (`busy`).
class NativeSignupVerificationModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kCodeLength = 8;
    static constexpr qint64 kMinimumWaitSeconds = 30;
    static constexpr auto kStillConfirmingText = "Verification is still being confirmed.";

    struct Operations {
        std::function<QCoro::Task<SignupEmailVerification>(QUuid, CancelToken)> fetchStatus;
        std::function<QCoro::Task<SignupVerificationChallenge>(QUuid, CancelToken)> sendCode;
        std::function<QCoro::Task<void>(SignupVerificationAction, QUuid, CancelToken)> submit;
        static Operations through(APIClient &api);
    };
    // Continues the flow; may fail.
    using Finished = std::function<QCoro::Task<void>()>;

    enum class Presentation { loading, retry, awaitingCode, codeEntry, promoting, correcting };

    NativeSignupVerificationModel(QUuid accountID, Finished finished, Operations operations, Clock &clock,
                                  std::optional<SignupEmailVerification> status = std::nullopt,
                                  QObject *parent = nullptr);

    [[nodiscard]] Presentation presentation() const;
    [[nodiscard]] const std::optional<SignupEmailVerification> &status() const { return m_status; }
    [[nodiscard]] const std::optional<QUuid> &challenge() const { return m_challenge; }
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &email() const { return m_email; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    [[nodiscard]] const QDateTime &retryAt() const { return m_retryAt; }

    // The send control at `now`: its caption and whether it may be pressed.
    [[nodiscard]] QString sendCaption(const QDateTime &now) const;
    [[nodiscard]] bool sendEnabled(const QDateTime &now) const;
    [[nodiscard]] bool verifyEnabled() const { return !m_busy && m_code.size() == kCodeLength; }
    [[nodiscard]] double verifyOpacity() const { return m_code.size() == kCodeLength ? 1.0 : 0.35; }
    [[nodiscard]] bool updateEnabled() const { return !m_busy && m_email.contains(QLatin1Char('@')); }

    // ASCII digits only, the first eight.
    [[nodiscard]] static QString filterCode(const QString &text);

    // The page was shown / went away.
    void appear();
    void disappear();
    // What the controls do.
    void setCode(const QString &code);
    void setEmail(const QString &email);
    void startCorrecting();
    void cancelCorrecting();
    void refreshStatus();
    void sendCode();
    void verifyCode();
    void finishVerification();
    void updateEmail();

Q_SIGNALS:
    void changed();

private:
    enum class Sequence { refresh, send, verify, finish, update };
    void beginOperation(Sequence sequence);
    QCoro::Task<void> runOperation(Sequence sequence, std::optional<QUuid> challenge,
                                   std::optional<SignupEmailVerification::Contact> contact, CancelToken cancel);
    QCoro::Task<void> refreshSequence(CancelToken cancel);
    QCoro::Task<void> requireVerified(CancelToken cancel);
    void setMessage(std::optional<QString> message);

    QUuid m_accountID;
    Finished m_finished;
    Operations m_operations;
    Clock &m_clock;
    std::optional<SignupEmailVerification> m_status;
    std::optional<QUuid> m_challenge;
    QString m_code;
    QString m_email;
    bool m_correcting = false;
    QDateTime m_retryAt;
    bool m_busy = false;
    std::optional<QString> m_message;
    std::unique_ptr<CancelSource> m_operation;
};

} // namespace quillary
