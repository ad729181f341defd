/*
 * Decodes an account's verification status and the challenge for a code, and builds the request
 * body for the user's next step. The challenge's id goes back in a verify action, and the
 * contact's revision in a correct action. Actions come from the three factories, each of which
 * fills just the fields that requestBody reads for its kind. rawValue holds the spelling of the
 * states, and decoding compares against it.
 */
#include "SignupEmailVerification.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

#include <array>

namespace quillary {

namespace {

// The candidates that requireState tries. A new State needs an entry here as well as in rawValue,
// or its word is rejected when it arrives.
constexpr std::array<SignupEmailVerification::State, 5> kStates{
    SignupEmailVerification::State::notEnrolled,
    SignupEmailVerification::State::verified,
    SignupEmailVerification::State::awaitingActivation,
    SignupEmailVerification::State::reminder,
    SignupEmailVerification::State::required,
};

SignupEmailVerification::State requireState(const JsonReader &r)
{
    const QString field = QStringLiteral("verificationState");
    const QString raw = r.requireString(field);
    for (const auto state : kStates) {
        // Exact, case-sensitive comparison. "awaiting_activation" misses the first two states and
        // matches the third.
        if (rawValue(state) == raw) {
            return state;
        }
    }
    JsonReader::fail(field, "not a known verification state");
}

// The contact as a whole is optional, but once it is present all three members are required, and a
// missing one fails the entire status.
SignupEmailVerification::Contact contactFromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    SignupEmailVerification::Contact contact;
    contact.claimedEmail = r.requireString(QStringLiteral("claimedEmail"));
    contact.revision = r.requireInt(QStringLiteral("revision"));
    contact.state = r.requireString(QStringLiteral("state"));
    return contact;
}

QString lowerUuidText(const QUuid &uuid)
{
    // Gives 36 characters: lower-case hex digits with hyphens and no braces.
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

SignupEmailVerification SignupEmailVerification::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    SignupEmailVerification status;
    status.userId = records::requireUuid(r, QStringLiteral("userId"));
    status.verificationState = requireState(r);
    status.deadline = r.optString(QStringLiteral("deadline"));
    if (const auto contact = r.optObject(QStringLiteral("contact"))) {
        status.contact = contactFromJson(*contact);
    }
    return status;
}

QString rawValue(SignupEmailVerification::State value)
{
    switch (value) {
    case SignupEmailVerification::State::notEnrolled:
        return QStringLiteral("not_enrolled");
    case SignupEmailVerification::State::verified:
        return QStringLiteral("verified");
    case SignupEmailVerification::State::awaitingActivation:
        return QStringLiteral("awaiting_activation");
    case SignupEmailVerification::State::reminder:
        return QStringLiteral("reminder");
    case SignupEmailVerification::State::required:
        return QStringLiteral("required");
    }
    // Reached only by a value outside the enumeration. With no default label, the compiler can
    // warn when a new State is not handled above.
    return {};
}

SignupVerificationChallenge SignupVerificationChallenge::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    SignupVerificationChallenge challenge;
    challenge.challengeId = records::requireUuid(r, QStringLiteral("challengeId"));
    challenge.retryAfterSec = r.requireInt(QStringLiteral("retryAfterSec"));
    return challenge;
}

// The code stays text from input to request body, so leading zeros survive: "004217" is sent as
// typed, where a number would become 4217.
SignupVerificationAction SignupVerificationAction::verify(QUuid challengeId, QString code)
{
    SignupVerificationAction action(Kind::verify);
    action.m_challengeId = challengeId;
    action.m_code = std::move(code);
    return action;
}

SignupVerificationAction SignupVerificationAction::correct(QString email, qint64 revision)
{
    SignupVerificationAction action(Kind::correct);
    action.m_email = std::move(email);
    action.m_revision = revision;
    return action;
}

SignupVerificationAction SignupVerificationAction::resume()
{
    return SignupVerificationAction(Kind::resume);
}

QJsonObject SignupVerificationAction::requestBody() const
{
    switch (m_kind) {
    case Kind::verify:
        return QJsonObject{
            {QStringLiteral("action"), QStringLiteral("verify")},
            {QStringLiteral("challengeId"), lowerUuidText(m_challengeId)},
            {QStringLiteral("code"), m_code},
        };
    case Kind::correct:
        return QJsonObject{
            {QStringLiteral("action"), QStringLiteral("correct")},
            {QStringLiteral("email"), m_email},
            {QStringLiteral("revision"), m_revision},
        };
    case Kind::resume:
        // Leaves the switch for the shared return, which needs no field beyond the action's name
        // and gives every path a result.
        break;
    }
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("resume")}};
}

} // namespace quillary
