/*
 * Decodes the service's onboarding and sign-up answers from JSON into plain value structs, with
 * versions 1 and 2 kept as separate types. Each fromJson reads through a JsonReader and fills a
 * local struct, so a failing field leaves the caller with no half-filled result. A destination is
 * recognised by comparing the received text with rawValue of each listed case, which makes
 * rawValue the one place where the wire texts are spelled.
 */
#include "OnboardingSnapshot.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

#include <array>

namespace quillary {

namespace {

// Works for both versions, because the element type of the array selects the matching rawValue
// overload. For "welcome", version 1 compares "existing_account", "signup" and then "welcome", and
// returns on the third pass. The comparison is case-sensitive, so "Welcome" is refused.
template <typename E, std::size_t N>
E requireDestination(const JsonReader &r, const std::array<E, N> &cases)
{
    const QString field = QStringLiteral("destination");
    const QString raw = r.requireString(field);
    for (const E value : cases) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    // Relies on fail not returning, since there is no value to give back after it.
    JsonReader::fail(field, "not a known destination");
}

// A case left out of this list is refused on decoding, even if the enumeration and rawValue know
// it.
constexpr std::array<SignupAccess::Destination, 3> kDestinations{
    SignupAccess::Destination::existingAccount,
    SignupAccess::Destination::signup,
    SignupAccess::Destination::welcome,
};

// Kept apart from the version 1 list so that "verification" is accepted only in a version 2
// answer.
constexpr std::array<SignupAccessV2::Destination, 4> kDestinationsV2{
    SignupAccessV2::Destination::existingAccount,
    SignupAccessV2::Destination::signup,
    SignupAccessV2::Destination::welcome,
    SignupAccessV2::Destination::verification,
};

} // namespace

OnboardingSnapshot OnboardingSnapshot::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    OnboardingSnapshot snapshot;
    snapshot.userId = records::requireUuid(r, QStringLiteral("userId"));
    snapshot.email = r.optString(QStringLiteral("email"));
    if (const auto progress = r.optObject(QStringLiteral("progress"))) {
        snapshot.progress = OnboardingProgress::fromJson(*progress);
    }
    return snapshot;
}

OnboardingSnapshotV2 OnboardingSnapshotV2::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    OnboardingSnapshotV2 snapshot;
    snapshot.email = r.optString(QStringLiteral("email"));
    snapshot.userId = records::requireUuid(r, QStringLiteral("userId"));
    if (const auto progress = r.optObject(QStringLiteral("progress"))) {
        snapshot.progress = OnboardingProgressV2::fromJson(*progress);
    }
    return snapshot;
}

SignupAccess SignupAccess::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    SignupAccess access;
    access.userId = records::requireUuid(r, QStringLiteral("userId"));
    access.destination = requireDestination(r, kDestinations);
    return access;
}

SignupAccessV2 SignupAccessV2::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    SignupAccessV2 access;
    access.userId = records::requireUuid(r, QStringLiteral("userId"));
    access.destination = requireDestination(r, kDestinationsV2);
    return access;
}

QString rawValue(SignupAccess::Destination value)
{
    switch (value) {
    case SignupAccess::Destination::existingAccount:
        return QStringLiteral("existing_account");
    case SignupAccess::Destination::signup:
        return QStringLiteral("signup");
    case SignupAccess::Destination::welcome:
        return QStringLiteral("welcome");
    }
    // Reached only by a value outside the enumeration. With no default label, a compiler that
    // checks switches can point out a newly added case that has no text.
    return {};
}

QString rawValue(SignupAccessV2::Destination value)
{
    switch (value) {
    case SignupAccessV2::Destination::existingAccount:
        return QStringLiteral("existing_account");
    case SignupAccessV2::Destination::signup:
        return QStringLiteral("signup");
    case SignupAccessV2::Destination::welcome:
        return QStringLiteral("welcome");
    case SignupAccessV2::Destination::verification:
        return QStringLiteral("verification");
    }
    return {};
}

} // namespace quillary
