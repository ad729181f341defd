#pragma once

#include "RelayMessage.h"
#include "platform/QuillaryError.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocketProtocol>

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <vector>
#include <functional>
#include <optional>

class QWebSocket;

namespace quillary {

// Where audio frames go: the relay connection, or a stand-in in tests. Thread safe.
class FrameSender {
public:
    virtual ~FrameSender() = default;
    // Hands one binary message over; done(ok) runs later on the connection's thread, once the
    // message's bytes were written (true) or the send failed or the connection went (false).
    virtual void postBinary(QByteArray frame, std::function<void(bool ok)> done) = 0;
};

// The relay connection failed or was closed; its text is the reason as the connection gave it.
class RelayError : public QuillaryError {
public:
    explicit RelayError(QString text) : m_text(std::move(text)) {}
    QString userText() const override { return m_text; }
    int diagnosticCode() const override { return 1; }

private:
    QString m_text;
};

// The WebSocket connection to the transcription relay, made from the URL alone (no extra
// headers, no subprotocol). Lives on the thread that made it (the main thread); audio frames
// posted from other threads reach it in the order they were posted and are counted in flight
// until their bytes are written. Messages are buffered as they come and read one at a time.
class RelaySocket : public QObject, public FrameSender {
    Q_OBJECT
public:
    // The largest message, and the largest frame, read from the relay.
    static constexpr qint64 kMaxMessageBytes = RelayEvent::kMaxBytes;

    // ssl: how the relay's certificate is checked; the system's trust when none.
    explicit RelaySocket(QUrl url, std::optional<QSslConfiguration> ssl = std::nullopt, QObject *parent = nullptr);
    ~RelaySocket() override;

    // Starts opening the connection.
    void open();
    // Sends one text message once the connection is open; returns when it was handed to the
    // network. Throws RelayError when the connection fails or was closed first.
    QCoro::Task<void> sendText(QByteArray text);
    // The next message; throws RelayError once the connection failed or was closed and nothing
    // is left to read.
    QCoro::Task<RelayMessage> receive();
    // Closes the connection with this code and no reason; later sends fail, pending frames
    // report failure, and a waiting receive throws.
    void cancel(QWebSocketProtocol::CloseCode code);
    [[nodiscard]] bool isClosed() const { return m_closed; }

    void postBinary(QByteArray frame, std::function<void(bool ok)> done) override;

    // How the relay's certificate is trusted: the system's certificates, plus the certificate
    // in the file named by QUILLARY_DEV_CERTIFICATE when that development setting is given.
    static std::optional<QSslConfiguration> developmentTrust();

Q_SIGNALS:
    // Something changed: a message arrived, the connection opened, failed or closed.
    void changed();

private:
    // Suspends the calling coroutine until the next change.
    struct NextChange {
        RelaySocket *socket;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { socket->m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    // Resumes every coroutine waiting for a change, then announces it.
    void wake();
    void writeBinary(const QByteArray &frame, std::function<void(bool ok)> done);
    void bytesWritten(qint64 bytes);
    void fail(QString reason);
    void failPending();

    QWebSocket *m_socket;
    QUrl m_url;
    bool m_open = false;
    bool m_closed = false;
    std::optional<QString> m_failure;
    std::deque<RelayMessage> m_inbox;
    // Frames handed to the socket whose bytes are not all written yet: their end offset in the
    // stream of message bytes, and whom to tell.
    struct InFlight {
        qint64 end;
        std::function<void(bool ok)> done;
    };
    std::deque<InFlight> m_inFlight;
    qint64 m_handed = 0;
    qint64 m_written = 0;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace quillary
