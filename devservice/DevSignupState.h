#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace quillary::dev {

// How an account came to be; accounts made outside sign-up (the demo account) are existing
// accounts for onboarding and are not enrolled in e-mail verification.
enum class DevSignupOrigin { none, emailCode, password };

// The sign-up side of one account: its onboarding progress in both generations and the state
// of its e-mail verification.
struct DevAccountSignup {
    DevSignupOrigin origin = DevSignupOrigin::none;
    // The stored progress in its wire form (snake-case keys), revision included.
    std::optional<QJsonObject> progressV1;
    std::optional<QJsonObject> progressV2;

    // E-mail verification, for accounts created with a password.
    bool verificationEnrolled = false;
    bool verified = false;
    std::optional<QDateTime> deadline;
    QString claimedEmail;
    qint64 contactRevision = 0;
    // "unverified", "promoting" (a new address proven, waiting to become the sign-in address)
    // or "verified".
    QString contactState;
    // No new code is mailed before this moment.
    QDateTime nextCodeAt;

    bool operator==(const DevAccountSignup &) const = default;
};

// A mail the service would have sent. The outbox stands in for the user's inbox: tests and
// scripts read codes from it.
struct DevSentMail {
    QString to;
    // "signup_code" or "verification_code".
    QString kind;
    QString code;
    QDateTime sentAt;
};

// A sign-up code mailed to an address that has no account yet.
struct DevSignupCode {
    QString email;
    QString name;
    QByteArray codeDigest;
    QDateTime expiresAt;
    int failures = 0;
};

// A one-time attempt token of the account-creation form. Only its digest is kept.
struct DevAttemptToken {
    QByteArray digest;
    QDateTime expiresAt;
};

// A verification code mailed to an account's claimed address.
struct DevVerificationChallenge {
    QString id;
    QString accountId;
    qint64 contactRevision = 0;
    QByteArray codeDigest;
    QDateTime expiresAt;
    int failures = 0;
};

// Everything the sign-up, onboarding and e-mail-verification routes keep. The per-account
// records persist with the rest of DevState; codes, tokens, challenges and the outbox live in
// memory only, so they end with the process. Lives on the service's thread; not thread-safe.
class DevSignupState {
public:
    static constexpr qint64 SignupCodeLifetimeSeconds = 600;
    static constexpr qint64 AttemptTokenLifetimeSeconds = 600;
    static constexpr qint64 ChallengeTokenLifetimeSeconds = 300;
    // Unredeemed tokens of one kind kept at most; the oldest go first.
    static constexpr std::size_t MaxOutstandingTokens = 1000;
    static constexpr qint64 ChallengeLifetimeSeconds = 900;
    static constexpr qint64 VerificationGraceSeconds = 7 * 86400;
    static constexpr qint64 ReminderWindowSeconds = 3 * 86400;
    static constexpr qint64 CodeResendSeconds = 60;
    static constexpr int MaxCodeFailures = 5;

    // By account id.
    QHash<QString, DevAccountSignup> accounts;
    // By lower-case e-mail address.
    QHash<QString, DevSignupCode> signupCodes;
    std::vector<DevAttemptToken> attemptTokens;
    // Tokens the bot-check page handed out; the same one-use, digest-only bookkeeping.
    std::vector<DevAttemptToken> challengeTokens;
    // False (a dev control) makes the bot-check page answer "not_required" and the sign-up
    // routes take any captcha token, or none.
    bool challengeRequired = true;
    std::vector<DevVerificationChallenge> challenges;
    std::vector<DevSentMail> outbox;

    // The account's record, made empty (origin none) on first use.
    DevAccountSignup &of(const QString &accountId) { return accounts[accountId]; }
    const DevAccountSignup *find(const QString &accountId) const;

    // A new attempt token; only its digest is stored.
    QByteArray issueAttemptToken(const QDateTime &now);
    // True when the token was issued and has not expired; it is used up either way.
    bool consumeAttemptToken(const QByteArray &token, const QDateTime &now);

    // A new bot-check token, as the challenge page posts it; tests pass the check with it.
    QByteArray issueChallengeToken(const QDateTime &now);
    // True when the page issued the token and it has not expired; it is used up either way.
    bool consumeChallengeToken(const QByteArray &token, const QDateTime &now);

    // The code of the newest mail to that address (any case), for tests.
    std::optional<QString> lastCodeFor(const QString &email, const QString &kind) const;

    static QByteArray digest(const QByteArray &secret);
    // Constant-time comparison of two digests.
    static bool sameDigest(const QByteArray &a, const QByteArray &b);
    // A code of `digits` decimal digits from the system's random source.
    static QString randomCode(int digits);

    // The persisted part: the per-account records.
    QJsonObject toJson() const;
    // Throws DecodeError when a record is malformed.
    static DevSignupState fromJson(const QJsonObject &object);
};

} // namespace quillary::dev
