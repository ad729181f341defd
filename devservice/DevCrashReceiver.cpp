#include "devservice/DevCrashReceiver.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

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
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(tls);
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

QUrl DevCrashReceiver::endpoint() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/api/diagnostics").arg(port()));
}

void DevCrashReceiver::serve(QSslSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // One connection may carry several requests in turn.
        for (;;) {
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0) {
                return;
            }
            qsizetype length = 0;
            for (const QByteArray &line : buffer->left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            if (buffer->size() < headEnd + 4 + length) {
                return;
            }
            const QByteArray body = buffer->mid(headEnd + 4, length);
            const bool post = buffer->startsWith("POST ");
            buffer->remove(0, headEnd + 4 + length);
            if (m_down || !post) {
                ++m_refused;
                socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            m_reports.append(body);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
            Q_EMIT reportReceived(body);
        }
    });
}

} // namespace quillary::dev
