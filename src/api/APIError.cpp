/*
 * Builds the error values of the service client, turns them into user text, and recognises two
 * refusals in answer bodies. The factories start from the private constructor, which sets only the
 * kind, and then fill in the fields that kind needs. errorDescription later switches on the kind
 * and reads those same fields, so a factory and its case have to change together. The two parse
 * functions at the end take an already decoded body and return nullopt when it is not their
 * refusal, which leaves the caller free to try another mapping.
 */
#include "APIError.h"

#include "platform/BundleInfo.h"

#include <QUrl>

namespace quillary {

// Status stays 0, the optionals stay empty and the payload stays monostate, so fields a factory
// does not set never make two errors of one kind unequal.
APIError::APIError(Kind kind)
    : m_kind(kind)
{
}

APIError APIError::http(int status, std::optional<QString> message, std::optional<QString> code)
{
    APIError e(Kind::http);
    e.m_status = status;
    e.m_message = std::move(message);
    e.m_code = std::move(code);
    return e;
}

// The payload is required for this kind: errorDescription dereferences capError() without testing
// it. The same holds for the usage and minutes refusals.
APIError APIError::cap(CapError refusal)
{
    APIError e(Kind::cap);
    e.m_payload = std::move(refusal);
    return e;
}

APIError APIError::usageLimited(UsageRefusal refusal)
{
    APIError e(Kind::usageLimited);
    e.m_payload = std::move(refusal);
    return e;
}

APIError APIError::revisionConflict(RevisionConflict conflict)
{
    APIError e(Kind::revisionConflict);
    e.m_payload = std::move(conflict);
    return e;
}

// The wait is only carried for the caller; the user text is the same with and without it.
APIError APIError::rateLimited(std::optional<qint64> retryAfter)
{
    APIError e(Kind::rateLimited);
    e.m_retryAfter = retryAfter;
    return e;
}

APIError APIError::itemInTrash(QString message)
{
    APIError e(Kind::itemInTrash);
    e.m_message = std::move(message);
    return e;
}

APIError APIError::restoreConflict(QString message)
{
    APIError e(Kind::restoreConflict);
    e.m_message = std::move(message);
    return e;
}

APIError APIError::verificationRequiredForAI(QString message)
{
    APIError e(Kind::verificationRequiredForAI);
    e.m_message = std::move(message);
    return e;
}

APIError APIError::minutesExhausted(MinutesRefusal refusal)
{
    APIError e(Kind::minutesExhausted);
    e.m_payload = std::move(refusal);
    return e;
}

APIError APIError::unauthorized() { return APIError(Kind::unauthorized); }
APIError APIError::invalidCredentials() { return APIError(Kind::invalidCredentials); }
APIError APIError::accountRemovedRecoveryPending() { return APIError(Kind::accountRemovedRecoveryPending); }
APIError APIError::recoveryScopeChanged() { return APIError(Kind::recoveryScopeChanged); }
APIError APIError::badURL() { return APIError(Kind::badURL); }

QString APIError::errorDescription() const
{
    // There is no default label, so a compiler that checks enum switches can point out a new Kind
    // that has no text. The return after the switch is reached only for a value outside the enum.
    switch (m_kind) {
    case Kind::http:
        // Any message that is present wins, even an empty one. Without a message, status 503 reads
        // "Request failed (503)."
        if (m_message) {
            return *m_message;
        }
        return QStringLiteral("Request failed (%1).").arg(m_status);
    case Kind::cap:
        // The full stop is added here, so the reason has to come without one.
        return quotaRefusalNotice(*capError(), RefusalFeature::none).reason + QLatin1Char('.');
    case Kind::usageLimited:
        return usageRefusal()->message;
    case Kind::revisionConflict:
        return QStringLiteral("This changed on another device. Your version was saved as a separate note.");
    case Kind::rateLimited:
        return QStringLiteral("Too many requests. Try again later.");
    case Kind::itemInTrash:
    case Kind::restoreConflict:
    case Kind::verificationRequiredForAI:
        return m_message.value_or(QString());
    case Kind::minutesExhausted:
        return minutesRefusal()->message;
    case Kind::unauthorized:
        return QStringLiteral("Your session has expired. Sign in again.");
    case Kind::invalidCredentials:
        return QStringLiteral("Email or password is incorrect.");
    case Kind::accountRemovedRecoveryPending:
        return QStringLiteral("Your account has been removed. We\u2019re still confirming its recovery record. "
                              "You don\u2019t need to delete it again.");
    case Kind::recoveryScopeChanged:
        return QStringLiteral("This folder changed. Review its contents and confirm deletion again.");
    case Kind::badURL:
        return QStringLiteral("Bad request URL.");
    }
    return {};
}

// Returns nullopt, not the stored 0, for the other kinds, so a caller cannot take 0 for a real
// status. An unauthorized error therefore reports no status either.
std::optional<int> APIError::httpStatus() const
{
    if (m_kind == Kind::http) {
        return m_status;
    }
    return std::nullopt;
}

bool APIError::isUnavailable() const
{
    // restoreConflict has to be tested by kind because it stores no status. itemInTrash does not
    // count, since that item can still be restored.
    return (m_kind == Kind::http && m_status == 404) || m_kind == Kind::restoreConflict;
}

bool APIError::isUnavailable(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so "no error" has to be answered
    // first.
    if (!error) {
        return false;
    }
    try {
        // An exception_ptr does not show its type; throwing it again and catching it by type is
        // how the error inside is reached.
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.isUnavailable();
    } catch (...) {
        // Only an answer of the service can say an item is gone; any other failure says nothing
        // about it, and the caller still holds the error to report or rethrow.
        return false;
    }
}

bool APIError::operator==(const APIError &other) const
{
    // Payloads are equal only when both variants hold the same alternative with equal values, so
    // each payload type needs its own operator==.
    return m_kind == other.m_kind && m_status == other.m_status && m_message == other.m_message
        && m_code == other.m_code && m_retryAfter == other.m_retryAfter && m_payload == other.m_payload;
}

namespace {

QString defaultVerificationText()
{
    // The web host is the API base URL's host without a leading "api." label.
    const QUrl base(BundleInfo::shared().string(QString::fromLatin1(BundleInfo::kBaseURL)).value_or(QString()));
    // A missing setting gives an empty host, and so does one written without a scheme, because
    // QUrl then reads the name as a path. Both end in the fallback below.
    QString host = base.host();
    if (host.startsWith(QLatin1String("api."))) {
        host = host.mid(4);
    }
    if (host.isEmpty()) {
        host = QStringLiteral("quillary.app");
    }
    return QStringLiteral("Verify your email address to use summaries, chat and transcription. "
                          "Enter the code we emailed you at %1/signup/verify-email, where you can also request a new code.")
        .arg(host);
}

// A missing key and a value that is not a string both give nullopt, while an empty string counts
// as present.
std::optional<QString> stringMember(const QJsonObject &body, const char *key)
{
    const QJsonValue v = body.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace

// Returns the text to show, not an error; a caller can pass it to
// APIError::verificationRequiredForAI.
std::optional<QString> parseVerificationRequiredForAI(int status, const std::optional<QJsonObject> &body)
{
    if (status != 403 || !body) {
        return std::nullopt;
    }
    const QString marker = QStringLiteral("verification_required_for_ai");
    // The marker may stand in either member. With only "error" set to it, the first comparison is
    // true because nullopt differs from the marker, the second is false, and the body is accepted.
    if (stringMember(*body, "code") != marker && stringMember(*body, "error") != marker) {
        return std::nullopt;
    }
    if (const auto message = stringMember(*body, "message")) {
        const QString trimmed = message->trimmed();
        // A message of nothing but spaces is treated like a missing one and gets the default text.
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    return defaultVerificationText();
}

// The status is not looked at: "error" alone decides, and "code" is not read here.
std::optional<APIError> parseTrashConflict(const std::optional<QJsonObject> &body)
{
    if (!body) {
        return std::nullopt;
    }
    const auto message = stringMember(*body, "message");
    const auto code = stringMember(*body, "error");
    // An empty optional never equals a literal, so a body without "error" falls through to
    // nullopt. The default text replaces only a missing message; an empty one is passed on as it
    // is.
    if (code == QLatin1String("item_in_trash")) {
        return APIError::itemInTrash(message.value_or(QStringLiteral("This item is in Trash. Restore it to make changes.")));
    }
    if (code == QLatin1String("restore_conflict")) {
        return APIError::restoreConflict(message.value_or(QStringLiteral(
            "You saved this again after deleting it, so it's already in your library. This copy stays in Trash.")));
    }
    return std::nullopt;
}

} // namespace quillary
