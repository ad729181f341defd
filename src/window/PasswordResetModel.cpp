/*
 * Carries one reset request at a time from editing through sending to finished, and emits
 * changed() at each phase change and each edit of the address. The typed text is stored as it is;
 * a normalised copy is used for checking and sending. Each request has its own cancel source,
 * which exists only while the request runs.
 */
#include "PasswordResetModel.h"

#include "api/APIClient.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

#include <exception>

namespace quillary {

namespace {

QString normalised(const QString &email)
{
    return email.trimmed().toLower();
}

} // namespace

PasswordResetModel::PasswordResetModel(QString email, Send send, QObject *parent)
    : QObject(parent)
    , m_email(normalised(email))
    , m_send(send ? std::move(send) : sendThrough(&APIClient::shared()))
{
}

PasswordResetModel::Send PasswordResetModel::sendThrough(APIClient *api)
{
    // Holds the bare pointer, so the client must outlive the returned operation.
    return [api](QString email, CancelToken cancel) { return api->requestPasswordReset(std::move(email), cancel); };
}

void PasswordResetModel::setEmail(QString email)
{
    if (email == m_email) {
        return;
    }
    m_email = std::move(email);
    Q_EMIT changed();
}

bool PasswordResetModel::canSend() const
{
    return m_phase != Phase::sending && isValidEmail(m_email);
}

bool PasswordResetModel::isValidEmail(const QString &email)
{
    const QString address = normalised(email);
    if (address.size() > 320 || std::any_of(address.begin(), address.end(), [](QChar c) { return c.isSpace(); })) {
        return false;
    }
    const QStringList pieces = address.split(QLatin1Char('@'));
    if (pieces.size() != 2 || pieces.first().isEmpty()) {
        return false;
    }
    const QString &domain = pieces.last();
    const qsizetype dot = domain.lastIndexOf(QLatin1Char('.'));
    // The dot must have text on both sides. For "b.co" it is at 1 and the last index is 3, so it
    // passes; "b." fails because 1 is not below 1, and "co" gives -1.
    return dot > 0 && dot < domain.size() - 1;
}

void PasswordResetModel::setPhase(Phase phase)
{
    m_phase = phase;
    Q_EMIT changed();
}

QCoro::Task<void> PasswordResetModel::send()
{
    if (!canSend()) {
        co_return;
    }
    // The model can be destroyed while the request is awaited, so this is checked before any
    // member is touched again.
    QPointer<PasswordResetModel> self(this);
    m_cancel = std::make_unique<CancelSource>();
    // A local copy, because cancel() drops m_cancel and a later send() replaces it; this token
    // still answers for this request.
    const CancelToken token = m_cancel->token();
    // Cleared before the phase changes, so listeners never see the previous outcome while sending.
    m_outcome.reset();
    setPhase(Phase::sending);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> request = m_send(normalised(m_email), token);
        co_await std::move(request);
    } catch (...) {
        // Kept and turned into the outcome the sheet shows below.
        failure = std::current_exception();
    }
    // After a cancel the phase is already back to editing, and a new request may even be running,
    // so this one leaves the state alone.
    if (!self || token.isCancelled()) {
        co_return;
    }
    m_cancel.reset();
    std::optional<PasswordReset::Outcome> result = PasswordReset::outcome(failure);
    if (!result) {
        setPhase(Phase::editing);
        co_return;
    }
    // A refusal already reads like a success (the sheet never tells whether the address has an
    // account); a failure of the service itself is told as one, never as a link that was sent.
    m_outcome = *result;
    setPhase(Phase::finished);
}

void PasswordResetModel::cancel()
{
    if (m_phase != Phase::sending || !m_cancel) {
        return;
    }
    m_cancel->cancel();
    m_cancel.reset();
    setPhase(Phase::editing);
}

} // namespace quillary
