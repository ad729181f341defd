/*
 * Sorts the error of a failed send into a refusal or nullopt, and turns a refusal into its code
 * string. An exception_ptr is rethrown to reach the std::exception overload, which hands an
 * APIError to mapAPIError, and that passes plain HTTP errors on to mapHttp. Errors of unrecognised
 * types end as a rejection with status 0, not as nullopt.
 */
#include "SyncRefusal.h"

#include "api/APIError.h"
#include "api/TransportError.h"

namespace quillary {

// The code is carried for this kind and the status for rejected; mapSyncRefusal reads each only
// for its own kind.
SyncRefusal SyncRefusal::planLimit(QString code)
{
    SyncRefusal r(Kind::planLimit);
    r.m_planCode = std::move(code);
    return r;
}

SyncRefusal SyncRefusal::rejected(int status)
{
    SyncRefusal r(Kind::rejected);
    r.m_status = status;
    return r;
}

SyncRefusal SyncRefusal::verificationRequired() { return SyncRefusal(Kind::verificationRequired); }
SyncRefusal SyncRefusal::noteLimit() { return SyncRefusal(Kind::noteLimit); }
SyncRefusal SyncRefusal::tooLarge() { return SyncRefusal(Kind::tooLarge); }
SyncRefusal SyncRefusal::inTrash() { return SyncRefusal(Kind::inTrash); }
SyncRefusal SyncRefusal::stalled() { return SyncRefusal(Kind::stalled); }
SyncRefusal SyncRefusal::changedElsewhere() { return SyncRefusal(Kind::changedElsewhere); }
SyncRefusal SyncRefusal::combined() { return SyncRefusal(Kind::combined); }
SyncRefusal SyncRefusal::usageLimited() { return SyncRefusal(Kind::usageLimited); }

QString mapSyncRefusal(const SyncRefusal &refusal)
{
    switch (refusal.kind()) {
    case SyncRefusal::Kind::planLimit:
        // Returned as it stands, without a prefix, so the text is whatever code the refusal was
        // built with.
        return refusal.planCode();
    case SyncRefusal::Kind::rejected:
        // The status becomes part of the code: 422 gives "rejected_422".
        return QStringLiteral("rejected_") + QString::number(refusal.status());
    case SyncRefusal::Kind::verificationRequired:
        return QStringLiteral("verification_required");
    case SyncRefusal::Kind::noteLimit:
        return QStringLiteral("note_limit");
    case SyncRefusal::Kind::tooLarge:
        return QStringLiteral("too_large");
    case SyncRefusal::Kind::inTrash:
        return QStringLiteral("item_in_trash");
    case SyncRefusal::Kind::stalled:
        return QStringLiteral("stalled");
    case SyncRefusal::Kind::changedElsewhere:
        return QStringLiteral("changed_elsewhere");
    case SyncRefusal::Kind::combined:
        return QStringLiteral("combined");
    case SyncRefusal::Kind::usageLimited:
        return QStringLiteral("usage_limited");
    }
    // Reached only if kind holds a value outside the enum; the text equals that of rejected(0).
    return QStringLiteral("rejected_0");
}

namespace {

std::optional<SyncRefusal> mapHttp(const APIError &error)
{
    const int status = error.status();
    // These statuses yield no refusal, and the test comes first so that no code in the body can
    // change that. For example, 404 and 503 give nullopt, while 400 passes on and ends as
    // rejected(400).
    if (status == 404 || status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599)) {
        return std::nullopt;
    }
    const std::optional<QString> &code = error.code();
    // Status and code must both match. A 403 with another code, or with none, falls through to
    // rejected(403); the 409 test below works the same way.
    if (status == 403 && code == QLatin1String("email_verification_required")) {
        return SyncRefusal::verificationRequired();
    }
    if (status == 409 && code == QLatin1String("note_limit_reached")) {
        return SyncRefusal::noteLimit();
    }
    if (status == 413) {
        return SyncRefusal::tooLarge();
    }
    return SyncRefusal::rejected(status);
}

std::optional<SyncRefusal> mapAPIError(const APIError &error)
{
    switch (error.kind()) {
    case APIError::Kind::http:
        return mapHttp(error);
    case APIError::Kind::cap: {
        const CapError *cap = error.capError();
        // A missing CapError counts as status 0 and leaves as rejected(0), so cap is known to be
        // non-null once the 402 check has passed.
        const int status = cap != nullptr ? cap->status : 0;
        if (status != 402) {
            return SyncRefusal::rejected(status);
        }
        // Only this code turns a 402 into a plan limit; any other becomes "rejected_402".
        if (cap->error == QLatin1String(SyncRefusal::kStorageFull)) {
            return SyncRefusal::planLimit(QLatin1String(SyncRefusal::kStorageFull));
        }
        return SyncRefusal::rejected(402);
    }
    case APIError::Kind::usageLimited:
        return SyncRefusal::usageLimited();
    case APIError::Kind::revisionConflict:
        return SyncRefusal::changedElsewhere();
    // Gives no refusal, in line with status 429 in mapHttp, whereas usageLimited above is one.
    case APIError::Kind::rateLimited:
        return std::nullopt;
    case APIError::Kind::itemInTrash:
        return SyncRefusal::inTrash();
    // This kind and the next are given fixed statuses, so their codes match those of an unspecific
    // HTTP 409 or 403.
    case APIError::Kind::restoreConflict:
        return SyncRefusal::rejected(409);
    case APIError::Kind::verificationRequiredForAI:
        return SyncRefusal::rejected(403);
    case APIError::Kind::minutesExhausted:
        return SyncRefusal::planLimit(QLatin1String(SyncRefusal::kTranscriptionMinutesExhausted));
    // Differs from an http error with status 401, which mapHttp turns into rejected(401).
    case APIError::Kind::unauthorized:
        return std::nullopt;
    case APIError::Kind::invalidCredentials:
    case APIError::Kind::accountRemovedRecoveryPending:
    case APIError::Kind::recoveryScopeChanged:
    case APIError::Kind::badURL:
        // Status 0 stands for a rejection with no HTTP status to report, giving "rejected_0".
        return SyncRefusal::rejected(0);
    }
    return SyncRefusal::rejected(0);
}

} // namespace

std::optional<SyncRefusal> mapAPIRefusalCode(const std::exception &error)
{
    // A transport failure or a cancellation is not an answer about the operation, so it yields no
    // refusal.
    if (dynamic_cast<const TransportError *>(&error) != nullptr || dynamic_cast<const CancelledError *>(&error) != nullptr) {
        return std::nullopt;
    }
    if (const auto *api = dynamic_cast<const APIError *>(&error)) {
        return mapAPIError(*api);
    }
    return SyncRefusal::rejected(0);
}

std::optional<SyncRefusal> mapAPIRefusalCode(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so the absence of an error is
    // answered first.
    if (!error) {
        return std::nullopt;
    }
    try {
        // Rethrowing is how the stored exception's type is recovered. Catching by reference keeps
        // that type intact for the dynamic_casts in the other overload.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return mapAPIRefusalCode(e);
    } catch (...) {
        // An error of no known type carries no refusal code: a plain rejection.
        return SyncRefusal::rejected(0);
    }
}

} // namespace quillary
