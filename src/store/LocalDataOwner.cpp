#include "store/LocalDataOwner.h"

#include "platform/UserDefaults.h"

#include <QUuid>

namespace quillary {

namespace {

// The standard lower-case form of a UUID; none when the text is no UUID.
std::optional<QString> normalizedUserId(const std::optional<QString> &userId)
{
    if (!userId) {
        return std::nullopt;
    }
    const QUuid uuid = QUuid::fromString(*userId);
    if (uuid.isNull()) {
        return std::nullopt;
    }
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

QCoro::Task<LocalDataOwner::Identity> ask(const std::function<QCoro::Task<LocalDataOwner::Identity>()> &source)
{
    return source();
}

} // namespace

LocalDataOwner::Claim LocalDataOwner::decide(const std::optional<QString> &storedUUID,
                                             const std::optional<QString> &storedEmail, const Identity &identity)
{
    const std::optional<QString> userId = normalizedUserId(identity.userId);
    if (!userId && !identity.email) {
        return Claim::undecided;
    }
    if (storedUUID) {
        // An e-mail can change while the id stays: only an id can confirm or refuse the owner.
        if (!userId) {
            return Claim::undecided;
        }
        return *storedUUID == *userId ? Claim::kept : Claim::wiped;
    }
    if (storedEmail) {
        return identity.email && *storedEmail == *identity.email ? Claim::kept : Claim::wiped;
    }
    // Nothing on record: the first claim adopts what is stored.
    return Claim::kept;
}

QCoro::Task<LocalDataOwner::Outcome> LocalDataOwner::claim(UserDefaults &defaults, Sources sources,
                                                            bool deferredSignupEnabled, Wipe wipe,
                                                            StillWanted stillWanted)
{
    Outcome outcome;
    std::optional<Identity> identity;
    if (deferredSignupEnabled && sources.snapshot) {
        try {
            QCoro::Task<Identity> request = ask(sources.snapshot);
            identity = co_await std::move(request);
        } catch (...) {
            // Handed to the caller; the usage answer may still identify the account.
            outcome.error = std::current_exception();
        }
    }
    if ((!identity || (!identity->userId && !identity->email)) && sources.liveUsage) {
        try {
            QCoro::Task<Identity> request = ask(sources.liveUsage);
            identity = co_await std::move(request);
            outcome.error = nullptr;
        } catch (...) {
            outcome.error = std::current_exception();
            identity.reset();
        }
    }
    if (!identity || (stillWanted && !stillWanted())) {
        co_return outcome;
    }
    const QString uuidKey = QString::fromLatin1(kOwnerUUIDKey);
    const QString emailKey = QString::fromLatin1(kOwnerEmailKey);
    const Claim decision = decide(defaults.string(uuidKey), defaults.string(emailKey), *identity);
    if (decision == Claim::undecided) {
        co_return outcome;
    }
    if (decision == Claim::wiped && wipe) {
        // Wiped completely before the new owner is written: a failed or interrupted wipe
        // leaves the old owner on record, so the next claim wipes again.
        try {
            QCoro::Task<void> wiping = wipe();
            co_await std::move(wiping);
        } catch (...) {
            outcome.error = std::current_exception();
            co_return outcome;
        }
    }
    if (const auto userId = normalizedUserId(identity->userId)) {
        defaults.setValue(uuidKey, *userId);
    }
    if (identity->email) {
        defaults.setValue(emailKey, *identity->email);
    }
    outcome.claim = decision;
    co_return outcome;
}

} // namespace quillary
