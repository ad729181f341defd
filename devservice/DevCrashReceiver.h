#pragma once

#include "devservice/HttpRequestParser.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QSslServer;
class QSslSocket;

namespace quillary::dev {

// The crash-reporting endpoint for development: HTTPS on loopback with the development
// certificate made at build time, which the app trusts only when QUILLARY_DEV_CERTIFICATE
// names it. It keeps every report body it accepts. As a real endpoint does, it refuses (400) a
// body that is not one JSON object, so that a client which sends such a report again and again
// shows here. Like the service's HTTP side it bounds what a client may send: a body over
// kMaxReportBytes or an oversized head is refused and the connection closed, and a connection
// quiet for kQuietTimeoutMs is dropped.
class DevCrashReceiver : public QObject {
    Q_OBJECT
public:
    // The certificate and key the build made.
    static QString certificatePath();
    static QString keyPath();

    explicit DevCrashReceiver(QObject *parent = nullptr);
    ~DevCrashReceiver() override;

    // Listens on 127.0.0.1 (port 0 picks one); false when the certificate cannot be read.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // The endpoint to configure: https://127.0.0.1:<port>/api/diagnostics
    QUrl endpoint() const;

    // Twice the client's spool limit for one report.
    static constexpr qsizetype kMaxReportBytes = 1024 * 1024;
    static constexpr qint64 kQuietTimeoutMs = 30 * 1000;
    // The request limits the receiver reads with.
    static HttpLimits limits();

    // While down, every report is answered 503 and not kept.
    void setDown(bool down) { m_down = down; }
    // The next count reports are answered with this status and not kept.
    void refuseNext(int status, int count)
    {
        m_refusalStatus = status;
        m_refusalsLeft = count;
    }

    const QList<QByteArray> &reports() const { return m_reports; }
    int refused() const { return m_refused; }

Q_SIGNALS:
    void reportReceived(const QByteArray &body);

private:
    void serve(QSslSocket *socket);

    QSslServer *m_server = nullptr;
    bool m_down = false;
    int m_refusalStatus = 0;
    int m_refusalsLeft = 0;
    QList<QByteArray> m_reports;
    int m_refused = 0;
};

} // namespace quillary::dev
