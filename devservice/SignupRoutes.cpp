/*
 * Creates accounts in two ways: with a mailed code that proves the address, or with a form and a
 * password that leave the address unverified. On the first way signup-email stores a pending code
 * and signup-verify compares it and creates the account. On the second the client fetches an
 * attempt token and sends it back with the form and a challenge token. Pending codes, tokens and
 * sign-up records live in call.state.signup, and both ways end in signedInAnswer, which opens the
 * session.
 */
#include "AccountRoutes.h"

#include "AccountRoutesSupport.h"
#include "DevService.h"
#include "RateLimiter.h"

#include <QJsonObject>

#include <memory>

namespace quillary::dev {

namespace {

using account::badRequest;

// Sign-up mails: five per address within ten minutes.
constexpr int SignupMailLimit = 5;
constexpr qint64 SignupMailWindowSeconds = 600;
constexpr int SignupCodeDigits = 6;
// Compared with QString::size, which counts UTF-16 units, so a character outside the basic plane
// counts as two. The error text in signupAccount spells out the 8 and has to change with this
// value.
constexpr int MinPasswordLength = 8;

HttpResponse emailInUse()
{
    // No message: the client shows the machine code's own text for it.
    return HttpResponse::error(409, QStringLiteral("email_in_use"));
}

// Keeps an empty text apart from no text: {"name": ""} gives an empty string, while a missing name
// and {"name": 5} both give nullopt.
std::optional<QString> stringMember(const QJsonObject &body, const char *key)
{
    const QJsonValue value = body.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The bot check of a sign-up request: while it is on, the token must be one the challenge page
// issued and not yet used; it is used up by this request whatever its outcome. None when the
// request may go on.
std::optional<HttpResponse> refusedChallenge(DevCall &call, const std::optional<QString> &token)
{
    DevSignupState &signup = call.state.signup;
    // While the check is off the token is not looked at, so it is not used up either.
    if (!signup.challengeRequired) {
        return std::nullopt;
    }
    if (!token || token->isEmpty()) {
        return badRequest(QStringLiteral("captcha_required"), QStringLiteral("Complete the verification and try again."));
    }
    if (!signup.consumeChallengeToken(token->toUtf8(), account::now(call))) {
        return badRequest(QStringLiteral("captcha_failed"), QStringLiteral("Verification failed. Please try again."));
    }
    return std::nullopt;
}

// Starts the new account's cookie session, as the sign-in route does.
HttpResponse signedInAnswer(DevCall &call, const DevAccount &created)
{
    // The session is tied to the account's id, so the account has to exist first. The token leaves
    // in the cookie header; the body holds just the user id.
    const QByteArray token = call.state.createSession(created.id, account::now(call));
    HttpResponse response = HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("user_id"), created.id}});
    response.addHeader("Set-Cookie", DevService::sessionCookie(token));
    return response;
}

// POST /api/auth/signup-email {email, name, captcha_token?}: mails a sign-up code.
HttpResponse signupEmail(DevCall &call, RateLimiter &limiter)
{
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("The body must be a JSON object."));
    }
    const auto email = stringMember(*body, "email");
    const auto name = stringMember(*body, "name");
    if (!email || !name) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("email and name are required strings."));
    }
    // stringMember would turn a captcha_token of the wrong type into a missing one, which passes
    // while the check is off. This test makes it a 400 in both settings.
    if (body->contains(QStringLiteral("captcha_token")) && !body->value(QStringLiteral("captcha_token")).isString()) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("captcha_token must be a string."));
    }
    // The challenge comes before the address checks, so a token is spent even if the address then
    // proves invalid or in use; the next try needs a new one.
    if (auto refused = refusedChallenge(call, stringMember(*body, "captcha_token"))) {
        return *refused;
    }
    if (!account::looksLikeEmail(*email)) {
        return badRequest(QStringLiteral("invalid_email"), QStringLiteral("Enter a valid email address."));
    }
    // signupVerify normalizes in the same way, so a code requested with one spelling of an address
    // is found with another that normalizes alike.
    const QString address = account::normalizedEmail(*email);
    if (call.state.findAccountByEmail(address)) {
        return emailInUse();
    }
    const QDateTime now = account::now(call);
    // Counted after the other checks, so a request refused above does not use up one of the
    // address's mails. A returned value means refusal and is passed on as the time to wait.
    if (const auto retryAfter = limiter.attempt(address, now)) {
        return HttpResponse::error(429, QStringLiteral("rate_limited"), QStringLiteral("Too many codes requested. Try again later."),
                                   QJsonObject{{QStringLiteral("retry_after_sec"), *retryAfter}});
    }
    // The plain code goes to the outbox; the pending entry keeps its digest, the name for the
    // later account, the expiry time and a failure count that starts at 0.
    const QString code = DevSignupState::randomCode(SignupCodeDigits);
    DevSignupState &signup = call.state.signup;
    // A new code replaces an earlier one for the address.
    signup.signupCodes.insert(address, DevSignupCode{address, *name, DevSignupState::digest(code.toUtf8()),
                                                     now.addSecs(DevSignupState::SignupCodeLifetimeSeconds), 0});
    signup.outbox.push_back({address, QStringLiteral("signup_code"), code, now});
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// POST /api/auth/signup-verify {email, code}: a right code creates the account (no password)
// and signs it in.
HttpResponse signupVerify(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("The body must be a JSON object."));
    }
    const auto email = stringMember(*body, "email");
    const auto code = stringMember(*body, "code");
    if (!email || !code) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("email and code are required strings."));
    }
    const QString address = account::normalizedEmail(*email);
    DevSignupState &signup = call.state.signup;
    const auto pending = signup.signupCodes.find(address);
    // The same answer as for a wrong code, so the client is not told whether a code is pending for
    // the address.
    if (pending == signup.signupCodes.end()) {
        return badRequest(QStringLiteral("invalid_code"), QStringLiteral("That code is not right. Check it or send a new one."));
    }
    const QDateTime now = account::now(call);
    // The moment of expiry itself counts as expired. This is tested before the code, so even a
    // right code gets 410, and because the entry is removed the next try gets invalid_code.
    if (pending->expiresAt <= now) {
        signup.signupCodes.erase(pending);
        return HttpResponse::error(410, QStringLiteral("code_expired"), QStringLiteral("That code has expired. Send a new one."));
    }
    if (!DevSignupState::sameDigest(pending->codeDigest, DevSignupState::digest(code->toUtf8()))) {
        // The count is kept in the stored entry and so lasts across requests. With a limit of 3,
        // the first two wrong codes would get 400 and the third 429; after that even the right
        // code finds no entry.
        if (++pending->failures >= DevSignupState::MaxCodeFailures) {
            signup.signupCodes.erase(pending);
            return HttpResponse::error(429, QStringLiteral("too_many_attempts"), QStringLiteral("Too many wrong codes. Send a new one."));
        }
        return badRequest(QStringLiteral("invalid_code"), QStringLiteral("That code is not right. Check it or send a new one."));
    }
    // Copied out first, because erase makes the iterator unusable. From here the code is used up,
    // whether or not an account is created.
    const QString name = pending->name;
    signup.signupCodes.erase(pending);
    // Checked again, since the address may have gained an account through the form after the code
    // was mailed.
    if (call.state.findAccountByEmail(address)) {
        return emailInUse();
    }
    const DevAccount &created = account::createAccount(call.state, address, name, std::nullopt, now);
    // The code proved the address, so there is nothing left to verify.
    signup.of(created.id).origin = DevSignupOrigin::emailCode;
    return signedInAnswer(call, created);
}

// GET /api/auth/signup-account: a one-time attempt token for the account form.
HttpResponse signupAttempt(DevCall &call)
{
    const QByteArray token = call.state.signup.issueAttemptToken(account::now(call));
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("attempt_token"), QString::fromLatin1(token)}});
}

// POST /api/auth/signup-account {name, email, password, captcha_token, attempt_token}.
HttpResponse signupAccount(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("The body must be a JSON object."));
    }
    const auto name = stringMember(*body, "name");
    const auto email = stringMember(*body, "email");
    const auto password = stringMember(*body, "password");
    const auto captcha = stringMember(*body, "captcha_token");
    const auto attempt = stringMember(*body, "attempt_token");
    // Unlike in signup-email, captcha_token has to be a string even while the check is off. An
    // empty one passes here and is left to refusedChallenge.
    if (!name || !email || !password || !captcha || !attempt) {
        return badRequest(QStringLiteral("bad_request"),
                          QStringLiteral("name, email, password, captcha_token and attempt_token are required strings."));
    }
    const QDateTime now = account::now(call);
    // The token is used up by this request whatever its outcome; a retry fetches a new one.
    if (!call.state.signup.consumeAttemptToken(attempt->toUtf8(), now)) {
        return badRequest(QStringLiteral("invalid_attempt"), QStringLiteral("This sign-up form expired. Please try again."));
    }
    // Both tokens are spent before the fields are looked at, so a form refused for a short
    // password needs a new attempt token and, while the check is on, a new challenge token.
    if (auto refused = refusedChallenge(call, captcha)) {
        return *refused;
    }
    if (name->trimmed().isEmpty()) {
        return badRequest(QStringLiteral("invalid_name"), QStringLiteral("Enter your name."));
    }
    if (!account::looksLikeEmail(*email)) {
        return badRequest(QStringLiteral("invalid_email"), QStringLiteral("Enter a valid email address."));
    }
    if (password->size() < MinPasswordLength) {
        return badRequest(QStringLiteral("weak_password"), QStringLiteral("Use at least 8 characters for your password."));
    }
    if (call.state.findAccountByEmail(account::normalizedEmail(*email))) {
        return emailInUse();
    }
    const DevAccount &created = account::createAccount(call.state, *email, name->trimmed(), *password, now);
    // The address is not proven yet: the account has a grace period to verify it.
    DevAccountSignup &record = call.state.signup.of(created.id);
    record.origin = DevSignupOrigin::password;
    record.verificationEnrolled = true;
    record.deadline = now.addSecs(DevSignupState::VerificationGraceSeconds);
    // Taken from the created account and not from the request, so the record holds the address as
    // the account has it.
    record.claimedEmail = created.email;
    record.contactRevision = 1;
    record.contactState = QStringLiteral("unverified");
    return signedInAnswer(call, created);
}

} // namespace

void registerSignupRoutes(DevService &service)
{
    using Access = DevService::Access;
    // The handler's lambda holds this pointer, so one limiter counts across all requests and lives
    // as long as the route does.
    auto limiter = std::make_shared<RateLimiter>(SignupMailLimit, SignupMailWindowSeconds);
    service.addRoute("POST", QStringLiteral("/api/auth/signup-email"), Access::Public,
                     [limiter](DevCall &call) { return signupEmail(call, *limiter); });
    service.addRoute("POST", QStringLiteral("/api/auth/signup-verify"), Access::Public, signupVerify);
    // GET and POST on this path are the two steps of the form: the first issues the attempt token,
    // the second uses it up.
    service.addRoute("GET", QStringLiteral("/api/auth/signup-account"), Access::Public, signupAttempt);
    service.addRoute("POST", QStringLiteral("/api/auth/signup-account"), Access::Public, signupAccount);
}

} // namespace quillary::dev
