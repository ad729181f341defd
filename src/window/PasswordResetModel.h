#pragma once

#include "api/PasswordReset.h"
#include "platform/CancelToken.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class APIClient;

// The password-reset sheet's state: the address, the phase and the outcome of the last
// request. Headless, so the sheet's outcomes are tested without it.
class PasswordResetModel : public QObject {
    Q_OBJECT
public:
    enum class Phase { editing, sending, finished };
    // Sends one reset request for the address; throws the request's failure.
    using Send = std::function<QCoro::Task<void>(QString email, CancelToken cancel)>;

    // Without a send operation, the request goes through the shared API client. The address
    // starts trimmed and lower-cased; afterwards it is exactly what the user types.
    explicit PasswordResetModel(QString email, Send send = {}, QObject *parent = nullptr);
    // The send operation of this client's reset endpoint.
    static Send sendThrough(APIClient *api);

    [[nodiscard]] const QString &email() const { return m_email; }
    void setEmail(QString email);
    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<PasswordReset::Outcome> &outcome() const { return m_outcome; }
    // A well-formed address and no request running.
    [[nodiscard]] bool canSend() const;
    // One "@" with something before it and a dot inside the part after it, no inner white
    // space, at most 320 characters once trimmed.
    [[nodiscard]] static bool isValidEmail(const QString &email);

    // One request for the trimmed, lower-cased address; ends finished with its outcome, or
    // editing again when it was cancelled. Does nothing while a request runs or without a
    // well-formed address. Never throws.
    QCoro::Task<void> send();
    // Stops a running request (the sheet closed); its outcome is not shown.
    void cancel();

Q_SIGNALS:
    void changed();

private:
    void setPhase(Phase phase);

    QString m_email;
    Send m_send;
    Phase m_phase = Phase::editing;
    std::optional<PasswordReset::Outcome> m_outcome;
    std::unique_ptr<CancelSource> m_cancel;
};

} // namespace quillary
