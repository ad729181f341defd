#pragma once

#include "api/OnboardingProgress.h"
#include "api/OnboardingSnapshot.h"
#include "api/SignupEmailVerification.h"

#include <QByteArray>
#include <QDateTime>
#include <QUuid>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class APIClient;
class Clock;
class UserDefaults;

// Decides whether the signed-in account may use the library or must go back to the sign-up
// screens (an unfinished questionnaire, an e-mail address to verify), and keeps the last
// decision so that it still holds while the service cannot be reached.
class NativeSignupSessionGate {
public:
    static constexpr auto kRecordKey = "quillary.signup.v2.sessionGate";
    static constexpr auto kUnavailableMessage = "Verification status unavailable.";

    // The last decision made from the service's answers.
    struct Record {
        QUuid accountID;
        std::optional<QDateTime> deadline;
        bool admitted = false;
        bool operator==(const Record &) const = default;
    };

    // True when the account must go through sign-up first. False at once with deferred
    // sign-up off. Throws what it cannot decide; out of reach, the stored record decides.
    static QCoro::Task<bool> evaluate(APIClient &api, UserDefaults &defaults, Clock &clock);

    // Starts `evaluate` now, so that its requests go out while the caller goes on (at start-up,
    // while the window is made and mapped). The first call of the returned gate awaits that
    // evaluation; every later call evaluates afresh.
    static std::function<QCoro::Task<bool>()> evaluateAhead(std::function<QCoro::Task<bool>()> evaluate);

    static std::optional<Record> storedRecord(const UserDefaults &defaults);
    // Whether a failure means the service is out of reach, so that the stored record decides:
    // the client's offline codes and a time-out.
    static bool isOutOfReach(const std::exception_ptr &error);
    static void storeRecord(UserDefaults &defaults, const Record &record);
    // The verdict while offline: blocked without a record, after a passed deadline, or when
    // the record did not admit the account.
    static bool blockedWhileOffline(const std::optional<Record> &record, const QDateTime &now);

    // The decision from the service's three answers.
    static bool blocked(SignupAccessV2::Destination destination, const std::optional<OnboardingProgressV2> &progress,
                        SignupEmailVerification::State state);
    // The deadline of an ISO 8601 internet date-time with or without fractional seconds;
    // none for absent text. Throws the unavailable error for any other text.
    static std::optional<QDateTime> parseDeadline(const std::optional<QString> &text);

    // JSON: "accountID" (upper-case UUID), "deadline" (seconds since 2001-01-01 UTC, left out
    // when absent), "admitted".
    static QByteArray encode(const Record &record);
    static std::optional<Record> decode(const QByteArray &data);
};

} // namespace quillary
