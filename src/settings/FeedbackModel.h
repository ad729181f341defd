#pragma once

#include "platform/CancelToken.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;
class Clock;

// The feedback sheet's state: the message, sending, sent and the failure line. One per sheet;
// the send outlives the sheet, but closes only the sheet that sent it. Main thread only.
class FeedbackModel : public QObject {
    Q_OBJECT
public:
    static constexpr auto kFailureText = "Couldn't send. Try again in a minute.";
    // After a success the sheet stays this long reading "Sent".
    static constexpr qint64 kCloseDelayMs = 800;

    FeedbackModel(APIClient *api, Clock *clock, std::function<void()> close, QObject *parent = nullptr);
    ~FeedbackModel() override;

    const QString &message() const { return m_message; }
    void setMessage(const QString &text);
    bool sending() const { return m_sending; }
    bool sent() const { return m_sent; }
    const std::optional<QString> &error() const { return m_error; }
    // A message that is not blank, and no send running or done.
    bool canSend() const;
    // "Sent", "Sending…" or "Send".
    QString sendLabel() const;

    void send();
    // Runs the close action this sheet was given.
    void close();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runSend(QPointer<FeedbackModel> self, APIClient *api, Clock *clock, QString text,
                                     CancelToken closing);

    APIClient *m_api;
    Clock *m_clock;
    std::function<void()> m_close;
    QString m_message;
    bool m_sending = false;
    bool m_sent = false;
    std::optional<QString> m_error;
    // Cancelled when the sheet goes: the wait before closing it ends with it.
    CancelSource m_closing;
};

} // namespace quillary
