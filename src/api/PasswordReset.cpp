#include "PasswordReset.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "platform/Diagnostics.h"
#include "platform/QuillaryError.h"

namespace quillary::PasswordReset {

QJsonObject requestBody(const QString &email, const QString &origin)
{
    return QJsonObject{
        {QStringLiteral("email"), email.trimmed().toLower()},
        {QStringLiteral("redirect_to"), origin + QStringLiteral("/auth/callback?next=/reset-password")},
    };
}

QString Outcome::message() const
{
    switch (kind) {
    case Kind::sent:
        return QStringLiteral("If an account exists for that email, we sent a link to reset your password. Open it on "
                              "this device or any browser, then come back and sign in.");
    case Kind::network:
        return QStringLiteral("Couldn\u2019t reach Quillary. Check your connection and try again.");
    case Kind::failed:
        return QStringLiteral("Couldn\u2019t send the reset link. Please try again.");
    case Kind::rateLimited:
        break;
    }
    if (!retryAfter || *retryAfter < 1) {
        return QStringLiteral("Too many reset requests. Try again in a little while.");
    }
    const qint64 minutes = (*retryAfter + 59) / 60;
    return QStringLiteral("Too many reset requests. Try again in about %1 %2.")
        .arg(minutes)
        .arg(minutes == 1 ? QStringLiteral("minute") : QStringLiteral("minutes"));
}

namespace {

// A refusal of the request (4xx) must read like a success, so that the sheet does not tell
// whether an address has an account. A failure of the service itself is not a refusal.
Outcome outcomeOfAnswer(const APIError &error)
{
    switch (error.kind()) {
    case APIError::Kind::rateLimited:
        return Outcome::rateLimited(error.retryAfter());
    case APIError::Kind::http:
        return error.status() >= 400 && error.status() <= 499 ? Outcome::sent() : Outcome::failed();
    case APIError::Kind::accountRemovedRecoveryPending: // a 503 answer
    case APIError::Kind::badURL:                        // nothing was sent
        return Outcome::failed();
    case APIError::Kind::cap:
    case APIError::Kind::usageLimited:
    case APIError::Kind::revisionConflict:
    case APIError::Kind::itemInTrash:
    case APIError::Kind::restoreConflict:
    case APIError::Kind::verificationRequiredForAI:
    case APIError::Kind::minutesExhausted:
    case APIError::Kind::unauthorized:
    case APIError::Kind::invalidCredentials:
    case APIError::Kind::recoveryScopeChanged:
        // Each of these is mapped from a 4xx answer.
        return Outcome::sent();
    }
    return Outcome::failed();
}

} // namespace

std::optional<Outcome> outcome(const std::exception_ptr &error)
{
    if (!error) {
        return Outcome::sent();
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return std::nullopt;
    } catch (const APIError &answer) {
        return outcomeOfAnswer(answer);
    } catch (const TransportError &) {
        return Outcome::network();
    } catch (...) {
        // Not a failure this request is known to end with: shown as a failure and reported.
        captureDiagnostic(QStringLiteral("api.password_reset.unexpected_failure"), {}, std::current_exception());
        return Outcome::failed();
    }
}

} // namespace quillary::PasswordReset
