#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillary {

// The e-mail verification status of one account, as the service reports it.
struct SignupEmailVerification {
    enum class State { notEnrolled, verified, awaitingActivation, reminder, required };

    // The address the account has claimed.
    struct Contact {
        QString claimedEmail;
        qint64 revision = 0;
        // The service's word for the address's state ("promoting", ...); not interpreted here.
        QString state;

        bool operator==(const Contact &) const = default;
    };

    QUuid userId;
    State verificationState = State::notEnrolled;
    // Passed on unchanged; the verification gate parses it.
    std::optional<QString> deadline;
    std::optional<Contact> contact;

    // userId and verificationState required; a state outside the enumeration fails the answer.
    static SignupEmailVerification fromJson(const QJsonObject &object);
};

// "not_enrolled", "verified", "awaiting_activation", "reminder", "required".
QString rawValue(SignupEmailVerification::State value);

// The answer to a request for a code.
struct SignupVerificationChallenge {
    QUuid challengeId;
    // Seconds before another code may be requested.
    qint64 retryAfterSec = 0;

    static SignupVerificationChallenge fromJson(const QJsonObject &object);
};

// What the user asks of the verification resource.
class SignupVerificationAction {
public:
    enum class Kind { verify, correct, resume };

    // The code the user typed for the challenge it was sent with.
    static SignupVerificationAction verify(QUuid challengeId, QString code);
    // A new address for the contact of that revision.
    static SignupVerificationAction correct(QString email, qint64 revision);
    // Completes a verification that the service is promoting.
    static SignupVerificationAction resume();

    Kind kind() const { return m_kind; }

    // Keys exactly as the service reads them: "challengeId" stays in camel case.
    QJsonObject requestBody() const;

private:
    explicit SignupVerificationAction(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QUuid m_challengeId;
    QString m_code;
    QString m_email;
    qint64 m_revision = 0;
};

} // namespace quillary
