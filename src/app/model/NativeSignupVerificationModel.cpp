/*
 * Runs the verification page as a state machine over asynchronous service calls. The controls that
 * need the service go through beginOperation, which admits one sequence at a time, marks the model
 * busy and starts runOperation with a new cancel token. runOperation awaits the calls, updates the
 * stored status, challenge and code, then clears the busy flag and turns a failure into a message.
 * What the page shows is derived from that state on demand, and changed() tells listeners to read
 * it again. After an await the model may be gone, so the coroutines test a QPointer to it before
 * touching members.
 */
#include "app/model/NativeSignupVerificationModel.h"

#include "platform/QuillaryError.h"
#include "api/APIClient.h"
#include "api/APIError.h"
#include "platform/Clock.h"

#include <QPointer>
#include <QTimeZone>

#include <cmath>

namespace quillary {

namespace {

// Rethrows the stored exception to sort it by type. An APIError that matches no case, and an
// exception of another type, both fall out of the try block to the general text at the end.
QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &api) {
        if (api.httpStatus() == 409) {
            return QStringLiteral("That email is already linked or your account changed. Check the email and try again.");
        }
        if (api.httpStatus() == 429 || api.kind() == APIError::Kind::rateLimited) {
            return QStringLiteral("Please wait before trying again.");
        }
        // Only the 503 that requireVerified throws keeps its own wording; a 503 with other text
        // gets the general one.
        if (api.httpStatus() == 503 && api.userText() == QLatin1String(NativeSignupVerificationModel::kStillConfirmingText)) {
            return api.userText();
        }
    } catch (...) {
    }
    return QStringLiteral("Couldn\u2019t finish verification. Check your code or try again.");
}

} // namespace

NativeSignupVerificationModel::Operations NativeSignupVerificationModel::Operations::through(APIClient &api)
{
    // The stored lambdas can outlive the client, and the QPointer turns null when it is destroyed.
    // They are plain functions rather than coroutines, so CancelledError is thrown by the call
    // itself, not at the later co_await.
    QPointer<APIClient> client(&api);
    Operations operations;
    operations.fetchStatus = [client](QUuid account, CancelToken cancel) -> QCoro::Task<SignupEmailVerification> {
        if (!client) {
            throw CancelledError();
        }
        return client->fetchEmailVerification(account, std::move(cancel));
    };
    operations.sendCode = [client](QUuid account, CancelToken cancel) -> QCoro::Task<SignupVerificationChallenge> {
        if (!client) {
            throw CancelledError();
        }
        return client->sendEmailVerificationCode(account, std::move(cancel));
    };
    operations.submit = [client](SignupVerificationAction action, QUuid account, CancelToken cancel) -> QCoro::Task<void> {
        if (!client) {
            throw CancelledError();
        }
        return client->submitEmailVerificationAction(std::move(action), account, std::move(cancel));
    };
    return operations;
}

// Starting m_retryAt at the epoch puts the wait in the past, so the first send is allowed at once.
NativeSignupVerificationModel::NativeSignupVerificationModel(QUuid accountID, Finished finished, Operations operations,
                                                             Clock &clock,
                                                             std::optional<SignupEmailVerification> status,
                                                             QObject *parent)
    : QObject(parent)
    , m_accountID(accountID)
    , m_finished(std::move(finished))
    , m_operations(std::move(operations))
    , m_clock(clock)
    , m_status(std::move(status))
    , m_retryAt(QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()))
{
}

// The order of the tests matters: without a contact nothing else can be shown, and an open
// correction hides both the promoting and the code pages. Being busy changes the page only while
// there is no contact, so a later refresh does not replace it with the loading state.
NativeSignupVerificationModel::Presentation NativeSignupVerificationModel::presentation() const
{
    if (!m_status || !m_status->contact) {
        return m_busy ? Presentation::loading : Presentation::retry;
    }
    if (m_correcting) {
        return Presentation::correcting;
    }
    if (m_status->contact->state == QLatin1String("promoting")) {
        return Presentation::promoting;
    }
    return m_challenge ? Presentation::codeEntry : Presentation::awaitingCode;
}

QString NativeSignupVerificationModel::sendCaption(const QDateTime &now) const
{
    // Rounding up keeps the wait from ending early: 200 ms left gives 1 and still shows "Resend in
    // 1s", while 500 ms past the time gives 0 and offers the send.
    const qint64 remaining = static_cast<qint64>(std::ceil(static_cast<double>(now.msecsTo(m_retryAt)) / 1000.0));
    if (remaining < 1) {
        return m_challenge ? QStringLiteral("Resend code") : QStringLiteral("Send verification code");
    }
    return QStringLiteral("Resend in %1s").arg(remaining);
}

bool NativeSignupVerificationModel::sendEnabled(const QDateTime &now) const
{
    // Must stay the same calculation as in sendCaption, so that the countdown text and the
    // disabled state end together.
    const qint64 remaining = static_cast<qint64>(std::ceil(static_cast<double>(now.msecsTo(m_retryAt)) / 1000.0));
    return !m_busy && remaining < 1;
}

// Separators in a pasted code drop out: "12 34-56789" becomes "12345678", with the ninth digit
// cut.
QString NativeSignupVerificationModel::filterCode(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits.append(c);
            if (digits.size() == kCodeLength) {
                break;
            }
        }
    }
    return digits;
}

// Does not emit changed(); callers do so after their other updates.
void NativeSignupVerificationModel::setMessage(std::optional<QString> message)
{
    m_message = std::move(message);
}

void NativeSignupVerificationModel::appear()
{
    refreshStatus();
}

// Cancelling only signals the token. m_busy stays set until runOperation unwinds, and new
// operations are refused until then.
void NativeSignupVerificationModel::disappear()
{
    if (m_operation) {
        m_operation->cancel();
    }
    m_code.clear();
    Q_EMIT changed();
}

void NativeSignupVerificationModel::setCode(const QString &code)
{
    m_code = filterCode(code);
    Q_EMIT changed();
}

// Removes whitespace anywhere in the text, not only at the ends, so "a b@c" is kept as "ab@c".
void NativeSignupVerificationModel::setEmail(const QString &email)
{
    QString kept;
    for (const QChar c : email) {
        if (!c.isSpace()) {
            kept.append(c);
        }
    }
    m_email = kept;
    Q_EMIT changed();
}

void NativeSignupVerificationModel::startCorrecting()
{
    if (m_busy || !m_status || !m_status->contact) {
        return;
    }
    m_email = m_status->contact->claimedEmail;
    m_correcting = true;
    Q_EMIT changed();
}

void NativeSignupVerificationModel::cancelCorrecting()
{
    // While an update runs the form stays open; runOperation closes it once the service accepts
    // the address.
    if (m_busy) {
        return;
    }
    m_correcting = false;
    Q_EMIT changed();
}

void NativeSignupVerificationModel::refreshStatus()
{
    beginOperation(Sequence::refresh);
}

void NativeSignupVerificationModel::sendCode()
{
    // Checked again with the current time, because the control may have been drawn for an earlier
    // one.
    if (sendEnabled(m_clock.now())) {
        beginOperation(Sequence::send);
    }
}

void NativeSignupVerificationModel::verifyCode()
{
    // verifyEnabled covers the busy flag and the code length; the challenge is tested here because
    // the submitted action needs its id.
    if (verifyEnabled() && m_challenge) {
        beginOperation(Sequence::verify);
    }
}

void NativeSignupVerificationModel::finishVerification()
{
    beginOperation(Sequence::finish);
}

void NativeSignupVerificationModel::updateEmail()
{
    if (updateEnabled() && m_status && m_status->contact) {
        beginOperation(Sequence::update);
    }
}

// The busy test also protects m_operation: replacing it is allowed only once the previous sequence
// has ended. A QCoro task starts at once and runs on when its handle is dropped, so nobody awaits
// this one and runOperation has to deal with failures itself.
void NativeSignupVerificationModel::beginOperation(Sequence sequence)
{
    if (m_busy) {
        return;
    }
    m_busy = true;
    setMessage(std::nullopt);
    m_operation = std::make_unique<CancelSource>();
    Q_EMIT changed();
    // The challenge and contact as drawn when the control was pressed.
    const std::optional<SignupEmailVerification::Contact> contact =
        m_status ? m_status->contact : std::optional<SignupEmailVerification::Contact>();
    QCoro::Task<void> running = runOperation(sequence, m_challenge, contact, m_operation->token());
}

QCoro::Task<void> NativeSignupVerificationModel::refreshSequence(CancelToken cancel)
{
    QPointer<NativeSignupVerificationModel> self(this);
    QCoro::Task<SignupEmailVerification> fetching = m_operations.fetchStatus(m_accountID, cancel);
    const SignupEmailVerification status = co_await std::move(fetching);
    // A fetch that completes after cancellation must not overwrite the status or continue the
    // flow.
    if (!self || cancel.isCancelled()) {
        throw CancelledError();
    }
    m_status = status;
    Q_EMIT changed();
    if (status.verificationState == SignupEmailVerification::State::notEnrolled
        || status.verificationState == SignupEmailVerification::State::verified) {
        // Awaited while the model is still busy, so a failure here reaches the page as a message.
        // The continuation may destroy the model; nothing after it touches a member.
        QCoro::Task<void> continuing = m_finished();
        co_await std::move(continuing);
    }
}

// An accepted submit is not taken as proof: only a freshly fetched status of verified lets the
// sequence succeed.
QCoro::Task<void> NativeSignupVerificationModel::requireVerified(CancelToken cancel)
{
    QPointer<NativeSignupVerificationModel> self(this);
    QCoro::Task<void> refreshing = refreshSequence(cancel);
    co_await std::move(refreshing);
    if (!self || !m_status || m_status->verificationState != SignupEmailVerification::State::verified) {
        throw APIError::http(503, QString::fromLatin1(kStillConfirmingText));
    }
}

QCoro::Task<void> NativeSignupVerificationModel::runOperation(Sequence sequence, std::optional<QUuid> challenge,
                                                              std::optional<SignupEmailVerification::Contact> contact,
                                                              CancelToken cancel)
{
    QPointer<NativeSignupVerificationModel> self(this);
    // Kept until after the switch, so that success, failure and cancellation share the ending that
    // clears m_busy.
    std::exception_ptr failure;
    try {
        switch (sequence) {
        case Sequence::refresh: {
            QCoro::Task<void> step = refreshSequence(cancel);
            co_await std::move(step);
            break;
        }
        case Sequence::send: {
            // The wait starts before the request, so a failed send is held back for 30 seconds
            // too.
            m_retryAt = m_clock.now().addSecs(kMinimumWaitSeconds);
            Q_EMIT changed();
            QCoro::Task<SignupVerificationChallenge> sending = m_operations.sendCode(m_accountID, cancel);
            const SignupVerificationChallenge sent = co_await std::move(sending);
            if (!self) {
                co_return;
            }
            m_challenge = sent.challengeId;
            // Counts again from the reply, with 30 seconds as the floor: a retryAfterSec of 10
            // gives 30, and 90 gives 90.
            m_retryAt = m_clock.now().addSecs(std::max(sent.retryAfterSec, kMinimumWaitSeconds));
            setMessage(QStringLiteral("Check your email for the verification code."));
            break;
        }
        case Sequence::verify: {
            QCoro::Task<void> submitting =
                m_operations.submit(SignupVerificationAction::verify(challenge.value_or(QUuid()), m_code), m_accountID, cancel);
            co_await std::move(submitting);
            if (!self) {
                co_return;
            }
            // Cleared only after the service accepted it; a rejected code stays in the field to be
            // corrected.
            m_code.clear();
            Q_EMIT changed();
            QCoro::Task<void> step = requireVerified(cancel);
            co_await std::move(step);
            break;
        }
        case Sequence::finish: {
            QCoro::Task<void> submitting = m_operations.submit(SignupVerificationAction::resume(), m_accountID, cancel);
            co_await std::move(submitting);
            if (!self) {
                co_return;
            }
            QCoro::Task<void> step = requireVerified(cancel);
            co_await std::move(step);
            break;
        }
        case Sequence::update: {
            QCoro::Task<void> submitting = m_operations.submit(
                SignupVerificationAction::correct(m_email.trimmed(), contact ? contact->revision : 0), m_accountID, cancel);
            co_await std::move(submitting);
            if (!self) {
                co_return;
            }
            // A challenge sent for the old address no longer applies, and dropping it returns the
            // page to awaitingCode. m_retryAt is kept, so an earlier send's wait still counts.
            m_challenge.reset();
            m_code.clear();
            m_correcting = false;
            Q_EMIT changed();
            QCoro::Task<void> step = refreshSequence(cancel);
            co_await std::move(step);
            // The refresh may have awaited m_finished, so the model is checked again. If the
            // refresh throws, this message is skipped and the failure text appears instead.
            if (self) {
                setMessage(QStringLiteral("Email updated. Send a new verification code."));
            }
            break;
        }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // A cancelled operation ends without a message but still releases the busy flag below.
    if (failure && !isCancellation(failure)) {
        setMessage(failureText(failure));
    }
    m_busy = false;
    Q_EMIT changed();
}

} // namespace quillary
