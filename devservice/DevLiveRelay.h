#pragma once

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;
class QWebSocketServer;
class QSslSocket;

namespace quillary {
class Clock;
class SystemClock;
}

namespace quillary::dev {

// What the relay does wrong on purpose, for the next connections.
struct DevRelayFault {
    enum class Kind {
        none,
        // Never answers the ticket.
        noReady,
        // Answers the ticket with a transcript instead of "ready".
        wrongReady,
        // Sends "error" after `afterFrames` audio frames.
        error,
        // Sends a text message of 2,000,000 bytes after `afterFrames` audio frames.
        oversized,
        // Drops the connection after `afterFrames` audio frames.
        drop,
        // Stops reading after "ready", so the client's writes back up.
        slowReader,
        // Never answers "finish".
        noFinished,
    };
    Kind kind = Kind::none;
    int afterFrames = 0;
};

// One turn of a live transcript as the relay keeps it: audio seconds it covers, its words.
struct DevRelayTurn {
    qint64 id = 0;
    QString speaker;
    double start = 0;
    double end = 0;
    QStringList words;
    bool complete = false;
};

// The live transcription relay of the development service: a WebSocket server over TLS on
// loopback (with the development certificate made when the service was built), taking one-use tickets that
// the start route issues. Its transcript is made from the audio's timing alone: a turn for every
// three seconds of audio, a word for every half second, speakers alternating, the last turn
// incomplete until "pause" or "finish" closes it. "finish" is answered with the final transcript
// and "finished"; the connection then stays open until the client closes it.
//
// Like the service's HTTP side it bounds what a client may send: frames and messages over
// kMaxIncomingBytes close the connection before they are buffered, and a connection that has
// not presented a good ticket within kAuthenticateWithinMs is closed.
class DevLiveRelay : public QObject {
    Q_OBJECT
public:
    static constexpr double kTurnSeconds = 3.0;
    static constexpr double kWordSeconds = 0.5;
    // A client's audio frame is 3,840 bytes and its control messages a few dozen.
    static constexpr qint64 kMaxIncomingBytes = 64 * 1024;
    static constexpr qint64 kAuthenticateWithinMs = 10 * 1000;
    static constexpr int kHandshakeTimeoutMs = 10 * 1000;

    explicit DevLiveRelay(QObject *parent = nullptr);
    ~DevLiveRelay() override;

    // Listens on 127.0.0.1 (port 0 picks one); false when the certificate or the port is missing.
    bool start(quint16 port = 0);
    void stop();
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] QString errorString() const { return m_error; }
    // "wss://127.0.0.1:<port>/relay/<session id>".
    [[nodiscard]] QUrl urlFor(const QString &sessionId) const;

    // A new one-use ticket for this account's session.
    QString issueTicket(const QString &accountId, const QString &sessionId);
    void setFault(DevRelayFault fault) { m_fault = fault; }
    // The time source of the ticket deadline: real time unless set (before connections are
    // accepted).
    void setClock(Clock *clock);
    // Tests: the relay address the start route hands out, rewritten (another scheme, a query).
    void setAdvertisedUrl(std::function<QUrl(QUrl)> rewrite) { m_rewrite = std::move(rewrite); }
    // Tests: sends one message to the session's open connection; false when there is none.
    bool send(const QString &sessionId, const QByteArray &message, bool binary = false);

    // The session's turns as transcript blocks {"speaker", "start", "text"}; empty when it has none.
    [[nodiscard]] QJsonArray transcriptBlocks(const QString &accountId, const QString &sessionId) const;
    [[nodiscard]] std::vector<DevRelayTurn> turns(const QString &accountId, const QString &sessionId) const;

    // What a session's connections brought, for tests.
    struct Seen {
        qint64 audioBytes = 0;
        int audioFrames = 0;
        int largestFrame = 0;
        // The type of each text message ("authenticate" first), and each text after it as sent.
        QStringList texts;
        QList<QByteArray> controls;
        std::optional<int> closeCode;
        bool authenticated = false;
    };
    [[nodiscard]] Seen seen(const QString &sessionId) const;

    // The certificate that clients of the relay trust (PEM): the development certificate made
    // at build time.
    static QString certificatePath();

Q_SIGNALS:
    // A client closed its connection (with its close code) or the connection went.
    void connectionClosed(const QString &sessionId);
    void seenChanged(const QString &sessionId);

private:
    struct Session;
    struct Connection;
    void accept();
    void authenticate(Connection *connection, const QString &text);
    void takeText(Connection *connection, const QString &text);
    void takeAudio(Connection *connection, const QByteArray &frame);
    void sendTranscript(Connection *connection);
    void closeTurn(Session &session);
    Session *sessionOf(Connection *connection);

    void forgetClosedHandshakes();

    std::unique_ptr<SystemClock> m_realTime;
    Clock *m_clock;
    QSslServer m_tls;
    QWebSocketServer *m_server;
    DevRelayFault m_fault;
    std::function<QUrl(QUrl)> m_rewrite;
    QString m_error;
    // ticket -> "<account id> <session id>", while unused.
    std::map<QString, QString> m_tickets;
    std::map<QString, std::unique_ptr<Session>> m_sessions; // by "<account id> <session id>"
    std::map<QString, Seen> m_seen;                          // by session id
    std::vector<std::unique_ptr<Connection>> m_connections;
    // Every socket handed out, closed ones too (their deletion may still be pending).
    std::vector<QPointer<QWebSocket>> m_sockets;
};

} // namespace quillary::dev
