/*
 * Lets a signed-in account prove the email address it claims, correct that address, and read how
 * far it has got. GET answers from the account's signup record, while POST goes through act, which
 * picks a handler by the action string. Sending puts the code in the outbox and its digest in a
 * challenge tied to the record's contactRevision, and verifying matches against that challenge. A
 * proven address that equals the sign-in email is verified at once; a different one waits as
 * "promoting" until resume moves it to the account. A change to the signup record is followed by
 * markChanged before the handler answers.
 */
#include "AccountRoutes.h"

#include "AccountRoutesSupport.h"
#include "DevService.h"

#include "platform/Iso8601.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <cmath>

namespace quillary::dev {

namespace {

using account::badRequest;

constexpr int VerificationCodeDigits = 8;

HttpResponse okFor(const DevAccount &account)
{
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("user_id"), account.id}});
}

// The state an enrolled address is in: verified, or by how close its deadline is.
QString verificationState(const DevAccountSignup *record, const QDateTime &now)
{
    if (!record || !record->verificationEnrolled) {
        return QStringLiteral("not_enrolled");
    }
    if (record->verified) {
        return QStringLiteral("verified");
    }
    // A deadline equal to now already counts as passed.
    if (record->deadline && *record->deadline <= now) {
        return QStringLiteral("required");
    }
    // secsTo drops the fraction, so a deadline less than a second beyond the window still gives
    // "reminder".
    if (record->deadline && now.secsTo(*record->deadline) <= DevSignupState::ReminderWindowSeconds) {
        return QStringLiteral("reminder");
    }
    // An enrolled address without a deadline also ends here, and stays here until it is verified.
    return QStringLiteral("awaiting_activation");
}

// GET: the status of the signed-in account.
HttpResponse status(DevCall &call)
{
    if (auto refusal = account::checkNamedAccount(call, false)) {
        return *refusal;
    }
    // The record is null for an account without signup data; verificationState and the block below
    // both accept that.
    const DevAccountSignup *record = call.state.signup.find(call.account->id);
    const QString state = verificationState(record, account::now(call));
    QJsonObject answer{{QStringLiteral("user_id"), call.account->id}, {QStringLiteral("verification_state"), state}};
    if (record && record->verificationEnrolled) {
        // A verified address has nothing left to meet, so its deadline is left out of the answer.
        if (record->deadline && !record->verified) {
            answer.insert(QStringLiteral("deadline"), Iso8601::formatWithFraction(*record->deadline));
        }
        // The client has to send this revision back with the correct action, so it must be the
        // current one.
        answer.insert(QStringLiteral("contact"), QJsonObject{
            {QStringLiteral("claimed_email"), record->claimedEmail},
            {QStringLiteral("revision"), record->contactRevision},
            {QStringLiteral("state"), record->contactState},
        });
    }
    return HttpResponse::json(200, answer);
}

// Refuses actions that need an address still waiting for verification.
std::optional<HttpResponse> pendingAddressRefusal(const DevAccountSignup *record)
{
    if (!record || !record->verificationEnrolled) {
        return HttpResponse::error(409, QStringLiteral("not_enrolled"), QStringLiteral("This account has no address to verify."));
    }
    if (record->verified) {
        return HttpResponse::error(409, QStringLiteral("already_verified"), QStringLiteral("This address is already verified."));
    }
    return std::nullopt;
}

// Removes the challenges of one account and leaves those of others. It does not mark the state as
// changed; the callers do that once their other edits are made.
void dropChallenges(DevSignupState &signup, const QString &accountId)
{
    std::erase_if(signup.challenges, [&accountId](const DevVerificationChallenge &c) { return c.accountId == accountId; });
}

// Issues a new code for the claimed address and ends any earlier one. The order matters: every
// refusal comes before dropChallenges, so a request that is turned down leaves the last code
// usable.
HttpResponse sendCode(DevCall &call)
{
    DevSignupState &signup = call.state.signup;
    // contains is asked first, so an account without a record arrives at pendingAddressRefusal as
    // null and gets "not_enrolled".
    DevAccountSignup *record = signup.accounts.contains(call.account->id) ? &signup.of(call.account->id) : nullptr;
    if (auto refusal = pendingAddressRefusal(record)) {
        return *refusal;
    }
    // While promoting, verified is still false, so pendingAddressRefusal lets the account through
    // and this state needs its own check.
    if (record->contactState == QLatin1String("promoting")) {
        return HttpResponse::error(409, QStringLiteral("already_verified"), QStringLiteral("This address is already proven; finish verification."));
    }
    const QDateTime now = account::now(call);
    if (record->nextCodeAt.isValid() && now < record->nextCodeAt) {
        // Rounds up, so a client that waits the stated time is not refused again: 1200 ms left
        // gives (1200 + 999) / 1000 = 2 seconds, and 1 ms left gives 1.
        const qint64 seconds = std::max<qint64>(1, (now.msecsTo(record->nextCodeAt) + 999) / 1000);
        return HttpResponse::error(429, QStringLiteral("rate_limited"), QStringLiteral("Please wait before asking for another code."),
                                   QJsonObject{{QStringLiteral("retry_after_sec"), seconds}});
    }
    // Only the newest code counts.
    dropChallenges(signup, call.account->id);
    const QString code = DevSignupState::randomCode(VerificationCodeDigits);
    DevVerificationChallenge challenge;
    challenge.id = account::newUuid();
    challenge.accountId = call.account->id;
    // Ties the code to the address it was sent to, because correct raises the revision with each
    // new address.
    challenge.contactRevision = record->contactRevision;
    // The challenge keeps the digest alone; the readable code goes to the outbox.
    challenge.codeDigest = DevSignupState::digest(code.toUtf8());
    challenge.expiresAt = now.addSecs(DevSignupState::ChallengeLifetimeSeconds);
    signup.challenges.push_back(challenge);
    signup.outbox.push_back({record->claimedEmail, QStringLiteral("verification_code"), code, now});
    // The wait belongs to the record, not to the challenge, so correcting the address does not
    // shorten it.
    record->nextCodeAt = now.addSecs(DevSignupState::CodeResendSeconds);
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{
        {QStringLiteral("challenge_id"), challenge.id},
        {QStringLiteral("retry_after_sec"), DevSignupState::CodeResendSeconds},
    });
}

// {"action":"verify","challengeId":...,"code":...}: the service reads the challenge key in
// camel case, as its clients send it.
HttpResponse verify(DevCall &call, const QJsonObject &body)
{
    const QJsonValue challengeValue = body.value(QStringLiteral("challengeId"));
    const QJsonValue codeValue = body.value(QStringLiteral("code"));
    const QUuid challengeId = challengeValue.isString() ? QUuid::fromString(challengeValue.toString()) : QUuid();
    // QUuid also parses the form with braces, which is 38 characters long; the length check admits
    // just the plain 36-character form. Text that does not parse gives a null UUID and is refused
    // too.
    if (challengeId.isNull() || challengeValue.toString().size() != 36 || !codeValue.isString()) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("challengeId (a UUID) and code are required."));
    }
    DevSignupState &signup = call.state.signup;
    DevAccountSignup *record = signup.accounts.contains(call.account->id) ? &signup.of(call.account->id) : nullptr;
    if (auto refusal = pendingAddressRefusal(record)) {
        return *refusal;
    }
    // Writing the parsed value back gives lowercase hex, so an id sent in uppercase finds the same
    // challenge.
    const QString id = challengeId.toString(QUuid::WithoutBraces);
    // The account must match as well, so a challenge of another account gets the same answer as an
    // unknown id.
    auto challenge = std::find_if(signup.challenges.begin(), signup.challenges.end(), [&](const DevVerificationChallenge &c) {
        return c.id == id && c.accountId == call.account->id;
    });
    if (challenge == signup.challenges.end()) {
        return badRequest(QStringLiteral("invalid_code"), QStringLiteral("That code is not right. Send a new one."));
    }
    // Expiry and revision are checked before the code, so a wrong code for a stale challenge is
    // not counted as a failure. The stale challenge is erased, and repeating the request then
    // gives "invalid_code".
    if (challenge->expiresAt <= account::now(call)) {
        signup.challenges.erase(challenge);
        return HttpResponse::error(410, QStringLiteral("code_expired"), QStringLiteral("That code has expired. Send a new one."));
    }
    // correct drops the account's challenges itself; this catches a revision that moved in some
    // other way.
    if (challenge->contactRevision != record->contactRevision) {
        signup.challenges.erase(challenge);
        return HttpResponse::error(409, QStringLiteral("contact_changed"), QStringLiteral("The address changed since this code was sent."));
    }
    // The text is digested exactly as sent, so a stray space or a missing leading zero makes it a
    // wrong code.
    if (!DevSignupState::sameDigest(challenge->codeDigest, DevSignupState::digest(codeValue.toString().toUtf8()))) {
        // The failure is counted before the comparison, so the attempt that reaches the limit ends
        // the challenge. With a limit of 5, the fourth wrong code could still be retried and the
        // fifth could not.
        if (++challenge->failures >= DevSignupState::MaxCodeFailures) {
            signup.challenges.erase(challenge);
            return HttpResponse::error(429, QStringLiteral("too_many_attempts"), QStringLiteral("Too many wrong codes. Send a new one."));
        }
        return badRequest(QStringLiteral("invalid_code"), QStringLiteral("That code is not right. Check it and try again."));
    }
    // A code works once.
    signup.challenges.erase(challenge);
    // Case is ignored, so "Ann" against "ann" in the address does not send the account through a
    // promotion.
    if (record->claimedEmail.compare(call.account->email, Qt::CaseInsensitive) == 0) {
        record->verified = true;
        record->contactState = QStringLiteral("verified");
    } else {
        // A corrected address becomes the sign-in address only when the client resumes.
        record->contactState = QStringLiteral("promoting");
    }
    call.state.markChanged();
    return okFor(*call.account);
}

// {"action":"correct","email":...,"revision":n}: replaces the claimed address of that revision.
HttpResponse correct(DevCall &call, const QJsonObject &body)
{
    const QJsonValue emailValue = body.value(QStringLiteral("email"));
    const QJsonValue revisionValue = body.value(QStringLiteral("revision"));
    const double revision = revisionValue.toDouble(-1);
    // JSON numbers arrive as doubles, so 3 passes and 2.5 is refused. The fallback of -1 for other
    // types is caught by isDouble.
    if (!emailValue.isString() || !revisionValue.isDouble() || std::trunc(revision) != revision) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("email (a string) and revision (a number) are required."));
    }
    if (!account::looksLikeEmail(emailValue.toString())) {
        return badRequest(QStringLiteral("invalid_email"), QStringLiteral("Enter a valid email address."));
    }
    DevSignupState &signup = call.state.signup;
    DevAccountSignup *record = signup.accounts.contains(call.account->id) ? &signup.of(call.account->id) : nullptr;
    if (auto refusal = pendingAddressRefusal(record)) {
        return *refusal;
    }
    // The client must name the revision it last read. If the record is at 4 and the client sends
    // 3, a newer correction exists and is not overwritten.
    if (static_cast<qint64>(revision) != record->contactRevision) {
        return HttpResponse::error(409, QStringLiteral("contact_changed"), QStringLiteral("The address changed elsewhere. Reload and try again."));
    }
    const QString address = account::normalizedEmail(emailValue.toString());
    const DevAccount *holder = call.state.findAccountByEmail(address);
    // The account itself may be the holder: going back to the sign-in address is allowed, and
    // verify then finishes without a promotion.
    if (holder && holder->id != call.account->id) {
        return HttpResponse::error(409, QStringLiteral("email_in_use"));
    }
    record->claimedEmail = address;
    record->contactRevision += 1;
    // Also ends a promotion under way, since proof of the old address says nothing about the new
    // one.
    record->contactState = QStringLiteral("unverified");
    dropChallenges(signup, call.account->id);
    call.state.markChanged();
    return okFor(*call.account);
}

// {"action":"resume"}: completes a promotion; with none under way there is nothing to do.
HttpResponse resume(DevCall &call)
{
    DevSignupState &signup = call.state.signup;
    DevAccountSignup *record = signup.accounts.contains(call.account->id) ? &signup.of(call.account->id) : nullptr;
    // This makes resume repeatable: the first call leaves the state "verified", and a second one
    // ends here with the same answer.
    if (!record || record->contactState != QLatin1String("promoting")) {
        return okFor(*call.account);
    }
    // Checked again because another account may have taken the address since correct looked. On a
    // conflict the state stays "promoting", and the client can still correct the address.
    const DevAccount *holder = call.state.findAccountByEmail(record->claimedEmail);
    if (holder && holder->id != call.account->id) {
        return HttpResponse::error(409, QStringLiteral("email_in_use"));
    }
    call.account->email = record->claimedEmail;
    record->verified = true;
    record->contactState = QStringLiteral("verified");
    call.state.markChanged();
    return okFor(*call.account);
}

// Checks the account before it reads the body. An action that is missing or not a string becomes
// empty text and falls through to "unknown_action".
HttpResponse act(DevCall &call)
{
    if (auto refusal = account::checkNamedAccount(call, true)) {
        return *refusal;
    }
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("The body must be a JSON object."));
    }
    const QString action = body->value(QStringLiteral("action")).toString();
    if (action == QLatin1String("send")) {
        return sendCode(call);
    }
    if (action == QLatin1String("verify")) {
        return verify(call, *body);
    }
    if (action == QLatin1String("correct")) {
        return correct(call, *body);
    }
    if (action == QLatin1String("resume")) {
        return resume(call);
    }
    return badRequest(QStringLiteral("unknown_action"), QStringLiteral("action must be send, verify, correct or resume."));
}

// The outbox for scripts: GET lists the mails, newest last; DELETE empties it.
HttpResponse listMail(DevCall &call)
{
    QJsonArray mails;
    for (const DevSentMail &mail : call.state.signup.outbox) {
        mails.append(QJsonObject{
            {QStringLiteral("to"), mail.to},
            {QStringLiteral("kind"), mail.kind},
            {QStringLiteral("code"), mail.code},
            {QStringLiteral("sent_at"), Iso8601::formatWithFraction(mail.sentAt)},
        });
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("mail"), mails}});
}

// Empties the outbox for all accounts. The challenges stay, so a code that was already read can
// still be verified.
HttpResponse clearMail(DevCall &call)
{
    call.state.signup.outbox.clear();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

} // namespace

void registerEmailVerificationRoutes(DevService &service)
{
    using Access = DevService::Access;
    // Both handlers use call.account without a null check of their own, so they belong on routes
    // with session access.
    service.addRoute("GET", QStringLiteral("/api/me/email-verification"), Access::Session, status);
    service.addRoute("POST", QStringLiteral("/api/me/email-verification"), Access::Session, act);
}

void registerAccountRoutes(DevService &service)
{
    registerSignupRoutes(service);
    registerOnboardingRoutes(service);
    registerEmailVerificationRoutes(service);
    registerGoogleAuthRoutes(service);
    // The mail routes show codes in readable form under public access, so they are added only when
    // devControls is on.
    if (service.options().devControls) {
        service.addRoute("GET", QStringLiteral("/__dev/mail"), DevService::Access::Public, listMail);
        service.addRoute("DELETE", QStringLiteral("/__dev/mail"), DevService::Access::Public, clearMail);
    }
}

} // namespace quillary::dev
