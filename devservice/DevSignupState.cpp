/*
 * Issues and redeems one-use tokens, makes mail codes, and turns the per-account sign-up records
 * into JSON and back. A token leaves here as hex text while its SHA-256 digest stays in a list, so
 * redeeming hashes the presented text and looks for that digest. Attempt and challenge tokens
 * share the same two helpers but have separate lists and lifetimes. Callers pass in the current
 * time, so expiry follows their clock. The JSON carries the account records; a state read back
 * starts with empty token, code, challenge and outbox lists.
 */
#include "DevSignupState.h"

#include "platform/Iso8601.h"
#include "platform/JsonReader.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>

namespace quillary::dev {

namespace {

// These spellings go into saved state, so a new origin needs a case here and a matching branch in
// originFromName(), or records carrying it will not load again.
QString originName(DevSignupOrigin origin)
{
    switch (origin) {
    case DevSignupOrigin::emailCode:
        return QStringLiteral("email_code");
    case DevSignupOrigin::password:
        return QStringLiteral("password");
    case DevSignupOrigin::none:
        break;
    }
    return QStringLiteral("none");
}

// Matches exactly, including case. An unknown name ends in fail(), which throws, so a damaged
// record is refused instead of being taken for origin none.
DevSignupOrigin originFromName(const QString &name)
{
    if (name == QLatin1String("email_code")) {
        return DevSignupOrigin::emailCode;
    }
    if (name == QLatin1String("password")) {
        return DevSignupOrigin::password;
    }
    if (name == QLatin1String("none")) {
        return DevSignupOrigin::none;
    }
    JsonReader::fail(QStringLiteral("origin"), "is not a known sign-up origin");
}

// Written with snake-case keys, while fromJson() asks JsonReader for the camel-case names of the
// same fields. A field added here has to be added there too.
QJsonObject recordToJson(const QString &accountId, const DevAccountSignup &record)
{
    QJsonObject object{
        {QStringLiteral("account_id"), accountId},
        {QStringLiteral("origin"), originName(record.origin)},
        {QStringLiteral("verification_enrolled"), record.verificationEnrolled},
        {QStringLiteral("verified"), record.verified},
        {QStringLiteral("claimed_email"), record.claimedEmail},
        {QStringLiteral("contact_revision"), record.contactRevision},
        {QStringLiteral("contact_state"), record.contactState},
    };
    // Optional values are left out when unset, so that reading back gives an empty optional and
    // not an empty object.
    if (record.progressV1) {
        object.insert(QStringLiteral("progress_v1"), *record.progressV1);
    }
    if (record.progressV2) {
        object.insert(QStringLiteral("progress_v2"), *record.progressV2);
    }
    if (record.deadline) {
        object.insert(QStringLiteral("deadline"), Iso8601::formatWithFraction(*record.deadline));
    }
    // An invalid date means no code has to be waited for. It is omitted here and comes back as an
    // invalid QDateTime through value_or() in fromJson().
    if (record.nextCodeAt.isValid()) {
        object.insert(QStringLiteral("next_code_at"), Iso8601::formatWithFraction(record.nextCodeAt));
    }
    return object;
}

} // namespace

const DevAccountSignup *DevSignupState::find(const QString &accountId) const
{
    const auto it = accounts.constFind(accountId);
    return it == accounts.constEnd() ? nullptr : &it.value();
}

QByteArray DevSignupState::digest(const QByteArray &secret)
{
    return QCryptographicHash::hash(secret, QCryptographicHash::Sha256);
}

bool DevSignupState::sameDigest(const QByteArray &a, const QByteArray &b)
{
    // Digests made by digest() are 32 bytes long, so this early return gives away nothing about
    // their content.
    if (a.size() != b.size()) {
        return false;
    }
    // Collects the differing bits of each byte pair: 0x41 against 0x43 adds 0x02, and no later
    // pair can clear it. The loop runs to the end wherever the first difference lies.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    }
    return difference == 0;
}

// Built as text so that leading zeros survive: the draws 0, 4, 7 give "047". A count of zero or
// less gives an empty code.
QString DevSignupState::randomCode(int digits)
{
    QString code;
    for (int i = 0; i < digits; ++i) {
        code += QChar(u'0' + static_cast<char16_t>(QRandomGenerator::system()->bounded(10)));
    }
    return code;
}

namespace {

// Returns 64 hex characters made from 32 random bytes. This is the one moment the token exists in
// clear, since the list receives its digest.
QByteArray issueToken(std::vector<DevAttemptToken> &tokens, const QDateTime &expiresAt, const QDateTime &now)
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    const QByteArray token = bytes.toHex();
    // Tokens are issued in order with one lifetime, so the expired ones lead: drop them from the
    // front without looking at the rest, and the oldest live ones past the bound, so a page load
    // costs the same however many tokens were handed out and never redeemed.
    auto firstLive = tokens.begin();
    // A token whose expiry equals now is already dead, the same boundary consumeToken() uses.
    while (firstLive != tokens.end() && firstLive->expiresAt <= now) {
        ++firstLive;
    }
    tokens.erase(tokens.begin(), firstLive);
    // Makes room before the push so the list ends at the bound: with 1000 live tokens and a limit
    // of 1000, 1000 - 1000 + 1 = 1 is dropped and the new one brings it back to 1000.
    if (tokens.size() >= DevSignupState::MaxOutstandingTokens) {
        tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(tokens.size() - DevSignupState::MaxOutstandingTokens + 1));
    }
    tokens.push_back({DevSignupState::digest(token), expiresAt});
    return token;
}

bool consumeToken(std::vector<DevAttemptToken> &tokens, const QByteArray &token, const QDateTime &now)
{
    const QByteArray wanted = DevSignupState::digest(token);
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        if (DevSignupState::sameDigest(it->digest, wanted)) {
            // Read before erase(), which invalidates the iterator. An expired match is removed as
            // well, so a second try with the same token finds nothing.
            const bool live = it->expiresAt > now;
            tokens.erase(it);
            return live;
        }
    }
    return false;
}

} // namespace

QByteArray DevSignupState::issueAttemptToken(const QDateTime &now)
{
    return issueToken(attemptTokens, now.addSecs(AttemptTokenLifetimeSeconds), now);
}

bool DevSignupState::consumeAttemptToken(const QByteArray &token, const QDateTime &now)
{
    return consumeToken(attemptTokens, token, now);
}

// Kept in a list of its own, so an attempt token cannot be redeemed as a challenge token or the
// other way round.
QByteArray DevSignupState::issueChallengeToken(const QDateTime &now)
{
    return issueToken(challengeTokens, now.addSecs(ChallengeTokenLifetimeSeconds), now);
}

bool DevSignupState::consumeChallengeToken(const QByteArray &token, const QDateTime &now)
{
    return consumeToken(challengeTokens, token, now);
}

std::optional<QString> DevSignupState::lastCodeFor(const QString &email, const QString &kind) const
{
    // Mails are appended in order, so walking backwards meets the newest first. The kind must
    // match exactly, the address in any case.
    for (auto it = outbox.rbegin(); it != outbox.rend(); ++it) {
        if (it->kind == kind && it->to.compare(email, Qt::CaseInsensitive) == 0) {
            return it->code;
        }
    }
    return std::nullopt;
}

QJsonObject DevSignupState::toJson() const
{
    QJsonArray records;
    // QHash has no fixed order, so the array order can differ between saves; each record therefore
    // carries its account id.
    for (auto it = accounts.constBegin(); it != accounts.constEnd(); ++it) {
        records.append(recordToJson(it.key(), it.value()));
    }
    return QJsonObject{{QStringLiteral("accounts"), records}};
}

DevSignupState DevSignupState::fromJson(const QJsonObject &object)
{
    DevSignupState state;
    const JsonReader reader(object);
    // A missing list reads as no records, while one bad entry makes the whole decode throw.
    for (const QJsonValue &value : reader.optArray(QStringLiteral("accounts")).value_or(QJsonArray())) {
        if (!value.isObject()) {
            JsonReader::fail(QStringLiteral("accounts"), "holds a value that is not an object");
        }
        const JsonReader r(value.toObject());
        DevAccountSignup record;
        record.origin = originFromName(r.requireString(QStringLiteral("origin")));
        record.progressV1 = r.optObject(QStringLiteral("progressV1"));
        record.progressV2 = r.optObject(QStringLiteral("progressV2"));
        record.verificationEnrolled = r.requireBool(QStringLiteral("verificationEnrolled"));
        record.verified = r.requireBool(QStringLiteral("verified"));
        record.deadline = r.optDate(QStringLiteral("deadline"));
        record.claimedEmail = r.requireString(QStringLiteral("claimedEmail"));
        record.contactRevision = r.requireInt(QStringLiteral("contactRevision"));
        record.contactState = r.requireString(QStringLiteral("contactState"));
        record.nextCodeAt = r.optDate(QStringLiteral("nextCodeAt")).value_or(QDateTime());
        // If an account id occurs twice, the later record replaces the earlier one.
        state.accounts.insert(r.requireString(QStringLiteral("accountId")), record);
    }
    return state;
}

} // namespace quillary::dev
