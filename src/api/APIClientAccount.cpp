/*
 * Builds the HTTP requests for sign-in, password reset, email sign-up, onboarding progress and
 * email verification, and turns their JSON answers into typed results. Free helpers shape a
 * request or decode and check an answer; the APIClient coroutines join the two around an awaited
 * sendRequest and hand the caller's cancel token to every request. Where an answer is checked
 * against the expected account or revision, a mismatch is thrown as an APIError, so callers handle
 * it like a refusal from the server. Creating an account is the one flow with several requests,
 * and their order matters because each step needs the result of the one before.
 */
#include "APIClient.h"

#include "api/APIError.h"
#include "api/PasswordReset.h"
#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

#include <limits>

namespace quillary {

namespace {

// Sets only method, path, body and cancel token; unlike the requests built by accountRequest, it
// leaves offlineFallback at its default.
APIRequest signInRequest(const QString &email, const QString &password, const CancelToken &cancel)
{
    APIRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/api/auth/signin");
    request.body = QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    request.cancel = cancel;
    return request;
}

// The origin travels in the body, which PasswordReset builds. With the offline fallback off, a
// reset that could not be sent is not answered from stored data, and with cookie handling off the
// request stays apart from the cookie session.
APIRequest passwordResetRequest(const QString &email, const QString &origin, const CancelToken &cancel)
{
    APIRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/api/auth/forgot-password");
    request.body = PasswordReset::requestBody(email, origin);
    request.offlineFallback = false;
    request.handleCookies = false;
    request.cancel = cancel;
    return request;
}

// The account header names the account a request acts for, as lower-case UUID text.
APIRequest accountRequest(const char *method, const QString &path, const std::optional<QUuid> &accountID,
                          const CancelToken &cancel)
{
    APIRequest request;
    request.method = QString::fromLatin1(method);
    request.path = path;
    // Sign-up, onboarding and verification answers are never taken from the cache.
    request.offlineFallback = false;
    // Without an account the header is left out altogether, not sent empty. With one, QUuid's
    // braces are dropped and the text is lower-cased, so {6F9619FF-8B86-D011-B42D-00C04FC964FF}
    // goes out as 6f9619ff-8b86-d011-b42d-00c04fc964ff.
    if (accountID) {
        request.headers.append({QByteArrayLiteral("x-quillary-account-id"),
                                accountID->toString(QUuid::WithoutBraces).toLower().toUtf8()});
    }
    request.cancel = cancel;
    return request;
}

// Passes no account id, since the caller is only now signing up.
APIRequest signupEmailRequest(const QString &email, const QString &name, const std::optional<QString> &captchaToken,
                              const CancelToken &cancel)
{
    APIRequest request = accountRequest("POST", QStringLiteral("/api/auth/signup-email"), std::nullopt, cancel);
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("name"), name}};
    // The key is present only when the caller has a token; nullopt omits it, while an empty string
    // would still be sent as an empty value.
    if (captchaToken) {
        body.insert(QStringLiteral("captcha_token"), *captchaToken);
    }
    request.body = body;
    return request;
}

APIRequest signupVerifyRequest(const QString &email, const QString &code, const CancelToken &cancel)
{
    APIRequest request = accountRequest("POST", QStringLiteral("/api/auth/signup-verify"), std::nullopt, cancel);
    request.body = QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("code"), code}};
    return request;
}

// First half of account creation: fetches the token that signupAccountRequest must send back. It
// changes two cache settings, as accountRequest turns off reading stored answers but does not
// touch writing them.
APIRequest signupAttemptRequest(const CancelToken &cancel)
{
    APIRequest request = accountRequest("GET", QStringLiteral("/api/auth/signup-account"), std::nullopt, cancel);
    // The answer holds a one-time token; it must not be left in the response cache on disk.
    request.cacheWrite = false;
    return request;
}

// The attempt token has to come from a preceding signupAttemptRequest answer. The captcha token is
// mandatory here, whereas signupEmailRequest treats it as optional.
APIRequest signupAccountRequest(const QString &name, const QString &email, const QString &password,
                                const QString &captchaToken, const QString &attemptToken, const CancelToken &cancel)
{
    APIRequest request = accountRequest("POST", QStringLiteral("/api/auth/signup-account"), std::nullopt, cancel);
    request.body = QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("email"), email},
        {QStringLiteral("password"), password},
        {QStringLiteral("captcha_token"), captchaToken},
        {QStringLiteral("attempt_token"), attemptToken},
    };
    return request;
}

APIRequest onboardingReadRequest(const char *path, const std::optional<QUuid> &accountID, const CancelToken &cancel)
{
    return accountRequest("GET", QString::fromLatin1(path), accountID, cancel);
}

APIRequest onboardingSaveRequest(const char *path, const QJsonObject &body, const std::optional<QUuid> &accountID,
                                 const CancelToken &cancel)
{
    APIRequest request = accountRequest("PUT", QString::fromLatin1(path), accountID, cancel);
    request.body = body;
    return request;
}

// One path serves both reading and acting: the GET passes nullopt and so carries no body, while a
// POST describes its action in the body. The account id is not optional, so the account header is
// always present.
APIRequest emailVerificationRequest(const char *method, const QUuid &accountID, const std::optional<QJsonObject> &body,
                                    const CancelToken &cancel)
{
    APIRequest request = accountRequest(method, QStringLiteral("/api/me/email-verification"), accountID, cancel);
    request.body = body;
    return request;
}

// Refusals raised by the client after a 2xx answer that failed its own check.
APIError accountChanged()
{
    return APIError::http(409, QStringLiteral("Your account changed. Please sign in again."));
}

APIError progressChanged()
{
    return APIError::http(409, QStringLiteral("Your signup progress changed. Please reload."));
}

APIError progressNotSaved()
{
    return APIError::http(503, QStringLiteral("Couldn’t save your signup progress. Please try again."));
}

APIError accountNotConfirmed()
{
    return APIError::http(503, QStringLiteral("Couldn’t confirm your account. Please sign in to continue."));
}

// The answer spells the key attemptToken, but the request that returns the token spells it
// attempt_token; keep the two apart when changing either.
QString decodeAttemptToken(const QByteArray &body)
{
    const JsonReader r(parseJsonObject(body));
    return r.requireString(QStringLiteral("attemptToken"));
}

// The created account's id; an answer that is not ok is refused.
QUuid decodeCreatedAccount(const QByteArray &body)
{
    const JsonReader r(parseJsonObject(body));
    // Both fields are read before ok is tested, so a refused answer still passes through
    // requireUuid first.
    const bool ok = r.requireBool(QStringLiteral("ok"));
    const QUuid userId = records::requireUuid(r, QStringLiteral("userId"));
    if (!ok) {
        throw accountNotConfirmed();
    }
    return userId;
}

// The id inside the answer is compared with the one the caller asked about, so access rights of
// another account are never returned as this one's.
SignupAccess checkedAccess(const QByteArray &body, const QUuid &accountID)
{
    SignupAccess access = SignupAccess::fromJson(parseJsonObject(body));
    if (access.userId != accountID) {
        throw accountChanged();
    }
    return access;
}

SignupAccessV2 checkedAccessV2(const QByteArray &body, const QUuid &accountID)
{
    SignupAccessV2 access = SignupAccessV2::fromJson(parseJsonObject(body));
    if (access.userId != accountID) {
        throw accountChanged();
    }
    return access;
}

// The version-1 save answers {progress?}; without a progress nothing was saved.
OnboardingProgress savedProgress(const QByteArray &body)
{
    // Unlike savedProgressV2, this decoder gets neither an account id nor a revision, so the
    // presence of a progress object is its whole test for success.
    const JsonReader r(parseJsonObject(body));
    const auto progress = r.optObject(QStringLiteral("progress"));
    std::optional<OnboardingProgress> decoded;
    if (progress) {
        decoded = OnboardingProgress::fromJson(*progress);
    }
    if (!decoded) {
        throw progressNotSaved();
    }
    return *decoded;
}

// The version-2 save is taken only for this account and exactly one revision on top of the
// one sent; anything else means the progress changed elsewhere.
OnboardingProgressV2 savedProgressV2(const QByteArray &body, const QUuid &accountID, qint64 sentRevision)
{
    const OnboardingSnapshotV2 snapshot = OnboardingSnapshotV2::fromJson(parseJsonObject(body));
    // The order of these tests matters. The progress must be known to exist before it is
    // dereferenced, and the maximum must be ruled out before adding one, because signed overflow
    // is undefined behaviour. With a sent revision of 4 only 5 is accepted; 4 or 6 throws.
    if (snapshot.userId != accountID || !snapshot.progress || sentRevision == std::numeric_limits<qint64>::max()
        || snapshot.progress->revision != sentRevision + 1) {
        throw progressChanged();
    }
    return *snapshot.progress;
}

SignupEmailVerification checkedVerification(const QByteArray &body, const QUuid &accountID)
{
    SignupEmailVerification status = SignupEmailVerification::fromJson(parseJsonObject(body));
    if (status.userId != accountID) {
        throw accountChanged();
    }
    return status;
}

// A result that is not ok reads as the account-changed refusal, whatever its user id.
void checkActionResult(const QByteArray &body, const QUuid &accountID)
{
    const JsonReader r(parseJsonObject(body));
    const bool ok = r.requireBool(QStringLiteral("ok"));
    const QUuid userId = records::requireUuid(r, QStringLiteral("userId"));
    if (!ok || userId != accountID) {
        throw accountChanged();
    }
}

// Body for requesting a code; the other verification actions supply their own through
// SignupVerificationAction::requestBody and go to the same path.
QJsonObject sendCodeBody()
{
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("send")}};
}

} // namespace

// The answer's body is discarded, so returning without an exception is the whole success signal.
// The parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<void> APIClient::signIn(QString email, QString password, CancelToken cancel)
{
    try {
        co_await sendRequest(signInRequest(email, password, cancel));
    } catch (const APIError &error) {
        // For a sign-in, unauthorized means the email and password were not accepted, so it gets
        // its own error. Every other APIError is rethrown unchanged.
        if (error.kind() == APIError::Kind::unauthorized) {
            throw APIError::invalidCredentials();
        }
        throw;
    }
}

QCoro::Task<void> APIClient::requestPasswordReset(QString email, CancelToken cancel)
{
    co_await sendRequest(passwordResetRequest(email, apiOrigin(), cancel));
}

QCoro::Task<void> APIClient::sendSignupEmail(QString email, QString name, std::optional<QString> captchaToken,
                                             CancelToken cancel)
{
    QCoro::Task<QByteArray> pending = sendRequest(signupEmailRequest(email, name, captchaToken, cancel));
    co_await std::move(pending);
}

QCoro::Task<void> APIClient::verifySignupCode(QString email, QString code, CancelToken cancel)
{
    QCoro::Task<QByteArray> pending = sendRequest(signupVerifyRequest(email, code, cancel));
    co_await std::move(pending);
}

// Runs three requests in turn: get an attempt token, create the account with it, then read the
// onboarding snapshot to confirm the session. The id is returned only if all three succeed and the
// last two agree on it.
QCoro::Task<QUuid> APIClient::createSignupAccount(QString name, QString email, QString password, QString captchaToken,
                                                  CancelToken cancel)
{
    QCoro::Task<QByteArray> attempt = sendRequest(signupAttemptRequest(cancel));
    const QByteArray attemptBody = co_await std::move(attempt);
    const QString attemptToken = decodeAttemptToken(attemptBody);

    QCoro::Task<QByteArray> account =
        sendRequest(signupAccountRequest(name, email, password, captchaToken, attemptToken, cancel));
    // From here on the account may exist on the server, and nothing below undoes that. An error
    // from a later step therefore does not mean that no account was created, and a blind retry
    // would start a second attempt with a new token.
    const QByteArray accountBody = co_await std::move(account);
    const QUuid created = decodeCreatedAccount(accountBody);

    // The account answer set the session cookie; the snapshot tells whose session it is.
    QCoro::Task<OnboardingSnapshotV2> onboarding = fetchOnboardingV2(cancel);
    const OnboardingSnapshotV2 snapshot = co_await std::move(onboarding);
    // fetchOnboardingV2 sends no account header, so this id does not merely echo one supplied by
    // the client.
    if (snapshot.userId != created) {
        throw accountChanged();
    }
    QUuid result = created;
    co_return result;
}

// Names no account in the request and compares none in the answer; the decoded snapshot is
// returned as it came.
QCoro::Task<OnboardingSnapshot> APIClient::fetchOnboarding(CancelToken cancel)
{
    QCoro::Task<QByteArray> pending = sendRequest(onboardingReadRequest("/api/me/onboarding", std::nullopt, cancel));
    const QByteArray body = co_await std::move(pending);
    co_return OnboardingSnapshot::fromJson(parseJsonObject(body));
}

QCoro::Task<SignupAccess> APIClient::fetchOnboardingAccess(QUuid accountID, CancelToken cancel)
{
    QCoro::Task<QByteArray> pending =
        sendRequest(onboardingReadRequest("/api/me/onboarding/access", accountID, cancel));
    const QByteArray body = co_await std::move(pending);
    co_return checkedAccess(body, accountID);
}

// Returns the progress decoded from the answer, not the one passed in, so callers should carry on
// with the returned value. Passing nullopt as the account sends the save without the account
// header.
QCoro::Task<OnboardingProgress> APIClient::saveOnboarding(OnboardingProgress progress, std::optional<QUuid> accountID,
                                                          CancelToken cancel)
{
    QCoro::Task<QByteArray> pending = sendRequest(
        onboardingSaveRequest("/api/me/onboarding", progress.requestBody(), accountID, cancel));
    const QByteArray body = co_await std::move(pending);
    co_return savedProgress(body);
}

// Takes no expected account, so the comparison of userId is left to the caller, as
// createSignupAccount does.
QCoro::Task<OnboardingSnapshotV2> APIClient::fetchOnboardingV2(CancelToken cancel)
{
    QCoro::Task<QByteArray> pending =
        sendRequest(onboardingReadRequest("/api/me/onboarding/v2", std::nullopt, cancel));
    const QByteArray body = co_await std::move(pending);
    co_return OnboardingSnapshotV2::fromJson(parseJsonObject(body));
}

QCoro::Task<SignupAccessV2> APIClient::fetchOnboardingAccessV2(QUuid accountID, CancelToken cancel)
{
    QCoro::Task<QByteArray> pending =
        sendRequest(onboardingReadRequest("/api/me/onboarding/v2/access", accountID, cancel));
    const QByteArray body = co_await std::move(pending);
    co_return checkedAccessV2(body, accountID);
}

QCoro::Task<OnboardingProgressV2> APIClient::saveOnboardingV2(OnboardingProgressV2 progress, QUuid accountID,
                                                              CancelToken cancel)
{
    QCoro::Task<QByteArray> pending = sendRequest(
        onboardingSaveRequest("/api/me/onboarding/v2", progress.requestBody(), accountID, cancel));
    const QByteArray body = co_await std::move(pending);
    // The revision is read after the wait, from the coroutine's own copy of progress, so changes
    // the caller makes to its object meanwhile cannot affect the check. The result carries the new
    // revision: saving 4 returns 5, and saving that result must then return 6.
    co_return savedProgressV2(body, accountID, progress.revision);
}

QCoro::Task<SignupEmailVerification> APIClient::fetchEmailVerification(QUuid accountID, CancelToken cancel)
{
    QCoro::Task<QByteArray> pending = sendRequest(emailVerificationRequest("GET", accountID, std::nullopt, cancel));
    const QByteArray body = co_await std::move(pending);
    co_return checkedVerification(body, accountID);
}

// Yields a challenge decoded from the answer instead of a plain ok, so it does not go through
// checkActionResult.
QCoro::Task<SignupVerificationChallenge> APIClient::sendEmailVerificationCode(QUuid accountID, CancelToken cancel)
{
    QCoro::Task<QByteArray> pending = sendRequest(emailVerificationRequest("POST", accountID, sendCodeBody(), cancel));
    const QByteArray body = co_await std::move(pending);
    co_return SignupVerificationChallenge::fromJson(parseJsonObject(body));
}

// There is no result to return: completing normally means the server answered ok for this very
// account, and any other outcome arrives as an exception.
QCoro::Task<void> APIClient::submitEmailVerificationAction(SignupVerificationAction action, QUuid accountID,
                                                           CancelToken cancel)
{
    QCoro::Task<QByteArray> pending =
        sendRequest(emailVerificationRequest("POST", accountID, action.requestBody(), cancel));
    const QByteArray body = co_await std::move(pending);
    checkActionResult(body, accountID);
}

} // namespace quillary
