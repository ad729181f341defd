/*
 * Holds the state of a feedback form: the text, whether it is being sent or was sent, and the last
 * error. send() starts a coroutine that posts the trimmed text, records the outcome and, after
 * success, closes the form following a short delay. The coroutine can outlive the object, so it
 * works through a guarded pointer that it checks again after each wait.
 */
#include "settings/FeedbackModel.h"

#include "api/APIClient.h"
#include "platform/Clock.h"

namespace quillary {

FeedbackModel::FeedbackModel(APIClient *api, Clock *clock, std::function<void()> close, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_clock(clock)
    , m_close(std::move(close))
{
}

FeedbackModel::~FeedbackModel()
{
    // Cancels the close delay that runSend() may still be waiting in.
    m_closing.cancel();
}

void FeedbackModel::setMessage(const QString &text)
{
    if (m_message != text) {
        m_message = text;
        Q_EMIT changed();
    }
}

bool FeedbackModel::canSend() const
{
    // Staying false after success prevents a second send during the delay before closing.
    return !m_message.trimmed().isEmpty() && !m_sending && !m_sent;
}

QString FeedbackModel::sendLabel() const
{
    if (m_sent) {
        return QStringLiteral("Sent");
    }
    return m_sending ? QStringLiteral("Sending\u2026") : QStringLiteral("Send");
}

void FeedbackModel::send()
{
    if (!canSend()) {
        return;
    }
    m_sending = true;
    m_error.reset();
    Q_EMIT changed();
    // The dropped task runs on by itself, which is why runSend() is static and takes what it needs
    // as arguments.
    QCoro::Task<void> task = runSend(QPointer<FeedbackModel>(this), m_api, m_clock, m_message.trimmed(), m_closing.token());
}

void FeedbackModel::close()
{
    if (m_close) {
        m_close();
    }
}

QCoro::Task<void> FeedbackModel::runSend(QPointer<FeedbackModel> self, APIClient *api, Clock *clock, QString text,
                                         CancelToken closing)
{
    bool ok = false;
    try {
        QCoro::Task<void> request = api->sendSupportMessage(text);
        co_await std::move(request);
        ok = true;
    } catch (...) {
        // Every failure reads the same; the service's own text is not shown.
        ok = false;
    }
    if (!self) {
        co_return;
    }
    self->m_sending = false;
    if (!ok) {
        self->m_error = QString::fromLatin1(kFailureText);
        Q_EMIT self->changed();
        co_return;
    }
    self->m_sent = true;
    Q_EMIT self->changed();
    QCoro::Task<bool> wait = clock->sleep(kCloseDelayMs, std::move(closing));
    co_await std::move(wait);
    // Only the sheet that sent closes: a sheet opened since then keeps its text.
    if (self) {
        self->close();
    }
}

} // namespace quillary
