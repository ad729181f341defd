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
    if (storedUUID && userId) {
        return *storedUUID == *userId ? Claim::kept : Claim::wiped;
    }
    if (storedEmail) {
        if (identity.email) {
            return *storedEmail == *identity.email ? Claim::kept : Claim::wiped;
        }
        // Only a user id to go by, and only an e-mail on record.
        return storedUUID ? Claim::undecided : Claim::wiped;
    }
    if (storedUUID) {
        // A user id on record but the answer carries only an e-mail: it cannot tell.
        return Claim::undecided;
    }
    return Claim::kept;
}

QCoro::Task<LocalDataOwner::Claim> LocalDataOwner::claim(UserDefaults &defaults, Sources sources,
                                                          bool deferredSignupEnabled, std::function<void()> wipe)
{
    std::optional<Identity> identity;
    if (deferredSignupEnabled && sources.snapshot) {
        try {
            QCoro::Task<Identity> request = ask(sources.snapshot);
            identity = co_await std::move(request);
        } catch (...) {
            identity.reset();
        }
    }
    if ((!identity || (!identity->userId && !identity->email)) && sources.liveUsage) {
        try {
            QCoro::Task<Identity> request = ask(sources.liveUsage);
            identity = co_await std::move(request);
        } catch (...) {
            identity.reset();
        }
    }
    if (!identity) {
        co_return Claim::undecided;
    }
    const QString uuidKey = QString::fromLatin1(kOwnerUUIDKey);
    const QString emailKey = QString::fromLatin1(kOwnerEmailKey);
    const Claim decision = decide(defaults.string(uuidKey), defaults.string(emailKey), *identity);
    if (decision == Claim::undecided) {
        co_return Claim::undecided;
    }
    if (decision == Claim::wiped && wipe) {
        wipe();
    }
    if (const auto userId = normalizedUserId(identity->userId)) {
        defaults.setValue(uuidKey, *userId);
    }
    if (identity->email) {
        defaults.setValue(emailKey, *identity->email);
    }
    co_return decision;
}

} // namespace quillary
