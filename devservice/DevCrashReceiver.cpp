/*
 * Runs a small HTTPS server on loopback that takes JSON objects by POST and keeps their bodies in
 * memory. listen loads the certificate and key, installs them and passes each incoming socket to
 * serve, which gives the connection its own parser, buffer and timer. The reports, the refusal
 * count and the planned refusals are members shared by all connections, and they are consulted for
 * each request, so setDown and refuseNext also affect connections already open.
 */
#include "devservice/DevCrashReceiver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace quillary::dev {

QString DevCrashReceiver::certificatePath()
{
    return QStringLiteral(QUILLARY_DEV_TLS_DIR "/dev-cert.pem");
}

QString DevCrashReceiver::keyPath()
{
    return QStringLiteral(QUILLARY_DEV_TLS_DIR "/dev-key.pem");
}

DevCrashReceiver::DevCrashReceiver(QObject *parent)
    : QObject(parent)
    , m_server(new QSslServer(this))
{
}

DevCrashReceiver::~DevCrashReceiver() = default;

bool DevCrashReceiver::listen(quint16 port)
{
    QFile certFile(certificatePath());
    QFile keyFile(keyPath());
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    // A file that opens but does not parse leaves a null object, which the next check turns into
    // false.
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    // The peer is the client here: it is not asked for a certificate of its own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(tls);
    // One signal may stand for several waiting connections, so the queue is drained until it
    // returns null.
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *next = m_server->nextPendingConnection()) {
            if (auto *socket = qobject_cast<QSslSocket *>(next)) {
                serve(socket);
            } else {
                next->deleteLater();
            }
        }
    });
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 DevCrashReceiver::port() const
{
    return m_server->serverPort();
}

// Call after listen: the port is read now, and before listening it is 0, which gives a URL nobody
// can reach.
QUrl DevCrashReceiver::endpoint() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/api/diagnostics").arg(port()));
}

void DevCrashReceiver::serve(QSslSocket *socket)
{
    // Requests are read by the service's own parser with the receiver's limits: a report is
    // at most the client's spool size, so anything larger is refused before it is buffered.
    auto parser = std::make_shared<HttpRequestParser>(limits());
    // The readyRead handler shares ownership of buffer and parser, so both last exactly as long as
    // the socket's connections and need no cleanup.
    auto buffer = std::make_shared<QByteArray>();
    // One timer for every wait: the idle time between requests and the pauses inside one.
    auto *quiet = new QTimer(socket);
    quiet->setSingleShot(true);
    quiet->setInterval(static_cast<int>(kQuietTimeoutMs));
    // abort closes without waiting for unsent data. The disconnected signal then deletes the
    // socket, and the timer goes with it as its child. Since the timer starts before the first
    // byte, a client that never sends is dropped as well.
    connect(quiet, &QTimer::timeout, socket, [socket] { socket->abort(); });
    quiet->start();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer, parser, quiet] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            // Closing after a refusal: whatever still comes is not kept.
            socket->readAll();
            return;
        }
        // Counts from the latest bytes, not from the start of the request: pauses of 20 seconds
        // are fine, one of 31 ends the connection.
        quiet->start();
        buffer->append(socket->readAll());
        // One connection may carry several requests in turn.
        for (;;) {
            const HttpRequestParser::Status status = parser->feed(*buffer);
            if (status == HttpRequestParser::Status::Failed) {
                ++m_refused;
                // After a parse failure the start of the next request is unknown, so the
                // connection cannot go on. disconnectFromHost still sends the written answer
                // before closing.
                socket->write(QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(parser->errorStatus())
                              + QByteArrayLiteral(" Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"));
                socket->disconnectFromHost();
                buffer->clear();
                return;
            }
            if (status == HttpRequestParser::Status::NeedMore) {
                return;
            }
            if (status == HttpRequestParser::Status::HeadComplete) {
                continue;
            }
            const HttpRequest request = parser->takeRequest();
            // Tested before the planned refusals, so these requests do not use them up: after
            // refuseNext(500, 2), three POSTs while down leave both refusals pending. The request
            // path is not examined.
            if (m_down || request.method != "POST") {
                ++m_refused;
                socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            if (m_refusalsLeft > 0) {
                --m_refusalsLeft;
                ++m_refused;
                socket->write("HTTP/1.1 " + QByteArray::number(m_refusalStatus) + " Refused\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            QJsonParseError parseError;
            // Invalid JSON gives a null document, which is no object either, so this covers broken
            // text and valid arrays alike.
            if (!QJsonDocument::fromJson(request.body, &parseError).isObject()) {
                ++m_refused;
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            // Stored before the signal, so a slot that calls reports() already finds this body in
            // it.
            m_reports.append(request.body);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
            Q_EMIT reportReceived(request.body);
        }
    });
}

// Only the body size is set; the other limits keep the defaults of HttpLimits.
HttpLimits DevCrashReceiver::limits()
{
    HttpLimits limits;
    limits.maxBodyBytes = kMaxReportBytes;
    return limits;
}

} // namespace quillary::dev
