/*
 * Runs the e-mail and code step, whose phase lives in the host's draft: codePhase() reads it
 * there, and submit() sends or verifies accordingly. Both requests take one path: guard, set
 * m_busy, take a new cancel source, start a coroutine, and after the wait check that the model
 * still lives and was not cancelled. A send uses up the challenge token, so once it ends, in
 * success or failure, a new challenge is asked for, and its answer arrives through
 * challengeResult().
 */
#include "account/NativeSignupEmailModel.h"

#include "api/APIClient.h"
#include "platform/Clock.h"
#include "platform/Graphemes.h"
#include "platform/QuillaryError.h"

#include <QPointer>

#include <cmath>

namespace quillary {

namespace {

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuillaryError &quillary) {
        return quillary.userText();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    }
}

} // namespace

NativeSignupEmailModel::NativeSignupEmailModel(APIClient &api, Clock &clock, Host host, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_clock(clock)
    , m_host(std::move(host))
    // A resumed page in the code phase may send again as soon as the challenge is ready.
    , m_resendAfter(QDateTime::fromSecsSinceEpoch(0, Qt::UTC))
{
}

NativeSignupEmailModel::~NativeSignupEmailModel()
{
    m_operation.cancel();
}

QString NativeSignupEmailModel::filterCode(const QString &typed)
{
    QString digits;
    for (const QChar c : typed) {
        // A plain range test instead of QChar::isDigit, which would also let digits of other
        // scripts through: "12 34-5a6" becomes "123456".
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits.append(c);
            if (digits.size() == kMaxCodeDigits) {
                break;
            }
        }
    }
    return digits;
}

bool NativeSignupEmailModel::codePhase() const
{
    return m_host.draft().stage == NativeSignupDraft::Stage::code;
}

QString NativeSignupEmailModel::email() const
{
    return m_host.draft().email;
}

QString NativeSignupEmailModel::primaryTitle() const
{
    if (m_busy) {
        return QStringLiteral("Please wait\u2026");
    }
    return codePhase() ? QStringLiteral("Verify email") : QStringLiteral("Continue");
}

bool NativeSignupEmailModel::primaryEnabled() const
{
    if (m_busy) {
        return false;
    }
    if (codePhase()) {
        return Graphemes::count(m_code) >= kMinCodeDigits;
    }
    return m_challengeReady && !email().trimmed().isEmpty();
}

qint64 NativeSignupEmailModel::resendSeconds(const QDateTime &now) const
{
    const qint64 ms = now.msecsTo(m_resendAfter);
    // Divided as double so that ceil sees the fraction: 59400 ms left gives 60, 1 ms gives 1 and
    // -500 ms gives 0. The countdown therefore does not reach 0 while sendCode() would still
    // refuse.
    return static_cast<qint64>(std::ceil(static_cast<double>(ms) / 1000.0));
}

QString NativeSignupEmailModel::resendTitle(const QDateTime &now) const
{
    const qint64 seconds = resendSeconds(now);
    if (seconds >= 1) {
        return QStringLiteral("Resend in %1s").arg(seconds);
    }
    return QStringLiteral("Send another code");
}

bool NativeSignupEmailModel::resendEnabled(const QDateTime &now) const
{
    return resendSeconds(now) <= 0 && !m_busy && m_challengeReady;
}

void NativeSignupEmailModel::persistOrSay(const QString &failureText)
{
    try {
        m_host.persist();
    } catch (...) {
        m_message = failureText;
    }
}

void NativeSignupEmailModel::setEmail(const QString &typed)
{
    NativeSignupDraft draft = m_host.draft();
    const QString capped = Graphemes::count(typed) > kMaxEmailCharacters ? Graphemes::left(typed, kMaxEmailCharacters)
                                                                         : typed;
    if (draft.email == capped) {
        // Emitted even though the draft stays the same: typing past the cap leaves the field
        // longer than the draft, and this makes the view put the capped text back.
        Q_EMIT changed();
        return;
    }
    draft.email = capped;
    m_host.setDraft(draft);
    persistOrSay(QString::fromUtf8(kSaveFailedText));
    Q_EMIT changed();
}

void NativeSignupEmailModel::setCode(const QString &typed)
{
    m_code = filterCode(typed);
    Q_EMIT changed();
}

void NativeSignupEmailModel::submit()
{
    if (codePhase()) {
        verifyCode();
    } else {
        sendCode();
    }
}

void NativeSignupEmailModel::sendCode()
{
    // Checked here as well because the Return key gets here without passing the button's enabled
    // state.
    if (m_busy || !m_challengeReady || m_clock.now() < m_resendAfter) {
        return;
    }
    m_busy = true;
    m_message.reset();
    const NativeSignupDraft draft = m_host.draft();
    const QString address = draft.email.trimmed().toLower();
    const std::optional<QString> token = m_challengeToken;
    // A token is good for one send only.
    m_challengeReady = false;
    m_challengeToken.reset();
    m_operation = CancelSource();
    Q_EMIT changed();
    // The coroutine runs on after this Task is dropped; m_operation is what ends it.
    QCoro::Task<void> started = runSend(address, draft.progress.name, token, m_operation.token());
}

QCoro::Task<void> NativeSignupEmailModel::runSend(QString email, QString name, std::optional<QString> token,
                                                  CancelToken cancel)
{
    QPointer<NativeSignupEmailModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_api.sendSignupEmail(email, name, token, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before any member is touched: the model may be gone by now, while self and cancel
    // live in the coroutine frame. A cancelled request thus leaves no message, even when it
    // failed.
    if (!self || cancel.isCancelled()) {
        co_return;
    }
    if (failure) {
        m_message = errorText(failure);
    } else {
        // Read again after the wait, so that changes made to the draft meanwhile are kept; the
        // address goes back trimmed and in lower case, as it was sent.
        NativeSignupDraft draft = m_host.draft();
        draft.email = email;
        draft.stage = NativeSignupDraft::Stage::code;
        m_host.setDraft(draft);
        m_code.clear();
        // Set before persisting: the service has already accepted the send, so the wait holds even
        // when the draft cannot be stored.
        m_resendAfter = m_clock.now().addSecs(kResendSeconds);
        try {
            m_host.persist();
            m_message = QString::fromUtf8(kCodeSentText);
            m_focus = Field::code;
        } catch (...) {
            m_message = errorText(std::current_exception());
        }
    }
    m_busy = false;
    m_challengeID = QUuid::createUuid();
    Q_EMIT changed();
    Q_EMIT challengeRenewed();
}

void NativeSignupEmailModel::verifyCode()
{
    if (m_busy || Graphemes::count(m_code) < kMinCodeDigits) {
        return;
    }
    m_busy = true;
    m_message.reset();
    m_operation = CancelSource();
    Q_EMIT changed();
    QCoro::Task<void> started = runVerify(m_host.draft().email, m_code, m_operation.token());
}

QCoro::Task<void> NativeSignupEmailModel::runVerify(QString email, QString code, CancelToken cancel)
{
    QPointer<NativeSignupEmailModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_api.verifySignupCode(email, code, cancel);
        if (!self || cancel.isCancelled()) {
            co_return;
        }
        // m_busy stays set through the host's step, and an error from that step ends in the same
        // catch as a refused code.
        if (m_host.verified) {
            co_await m_host.verified(cancel);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || cancel.isCancelled()) {
        co_return;
    }
    if (failure) {
        m_message = errorText(failure);
    }
    m_busy = false;
    // Cleared after success and failure alike, so a refused code has to be typed anew.
    m_code.clear();
    Q_EMIT changed();
}

void NativeSignupEmailModel::changeEmail()
{
    if (m_busy) {
        return;
    }
    m_code.clear();
    NativeSignupDraft draft = m_host.draft();
    draft.stage = NativeSignupDraft::Stage::email;
    m_host.setDraft(draft);
    // Has to come before persistOrSay(), which may set a failure message that must stay.
    m_message.reset();
    persistOrSay(QString::fromUtf8(kSaveFailedText));
    m_focus = Field::email;
    Q_EMIT changed();
}

void NativeSignupEmailModel::renewChallenge()
{
    m_challengeID = QUuid::createUuid();
    Q_EMIT changed();
    Q_EMIT challengeRenewed();
}

void NativeSignupEmailModel::challengeResult(bool ready, std::optional<QString> token)
{
    // The ready flag, not the presence of a token, opens sending; an absent token is passed on as
    // absent.
    m_challengeReady = ready;
    m_challengeToken = std::move(token);
    Q_EMIT changed();
}

void NativeSignupEmailModel::leave()
{
    m_operation.cancel();
    m_code.clear();
    // The cancelled coroutine returns before its own reset of m_busy, so the reset is done here.
    m_busy = false;
    Q_EMIT changed();
}

} // namespace quillary
