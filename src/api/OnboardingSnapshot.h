#pragma once

#include "api/OnboardingProgress.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillary {

// The service's onboarding state of the signed-in account, version 1. The answer names the
// account; callers compare it with the account they expect.
struct OnboardingSnapshot {
    QUuid userId;
    std::optional<QString> email;
    std::optional<OnboardingProgress> progress;

    // userId is required; a malformed progress fails the whole answer.
    static OnboardingSnapshot fromJson(const QJsonObject &object);
};

// The same for the deferred sign-up flow.
struct OnboardingSnapshotV2 {
    std::optional<QString> email;
    QUuid userId;
    std::optional<OnboardingProgressV2> progress;

    static OnboardingSnapshotV2 fromJson(const QJsonObject &object);
};

// Where the service sends an account, version 1.
struct SignupAccess {
    enum class Destination { existingAccount, signup, welcome };

    QUuid userId;
    Destination destination = Destination::signup;

    // Both fields required; a destination outside the enumeration fails the answer.
    static SignupAccess fromJson(const QJsonObject &object);
};

// Version 2 adds `verification`: the account must verify its e-mail address first.
struct SignupAccessV2 {
    enum class Destination { existingAccount, signup, welcome, verification };

    QUuid userId;
    Destination destination = Destination::signup;

    static SignupAccessV2 fromJson(const QJsonObject &object);
};

// Wire values: "existing_account", "signup", "welcome", "verification".
QString rawValue(SignupAccess::Destination value);
QString rawValue(SignupAccessV2::Destination value);

} // namespace quillary
