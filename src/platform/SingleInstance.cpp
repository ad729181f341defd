#include "platform/SingleInstance.h"

#include "platform/AppPaths.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/stat.h>
#include <unistd.h>

namespace quillary {

namespace {

constexpr int connectTimeoutMs = 1000;
// The line that carries the start's activation token, before its links; no link begins so.
constexpr QByteArrayView kTokenLine = "activation-token ";

// One link per line, UTF-8; a blank line ends the message.
QByteArray encode(const QStringList &urls, const QString &activationToken)
{
    QByteArray message;
    QString token = activationToken;
    token.remove(u'\n');
    token.remove(u'\r');
    if (!token.isEmpty()) {
        message += kTokenLine.toByteArray() + token.toUtf8() + '\n';
    }
    for (const QString &url : urls) {
        QString line = url;
        line.remove(u'\n');
        line.remove(u'\r');
        if (line.isEmpty()) {
            continue;
        }
        message += line.toUtf8();
        message += '\n';
    }
    message += '\n';
    return message;
}

QStringList decode(const QByteArray &message, QString *activationToken)
{
    QStringList urls;
    for (const QByteArray &line : message.split('\n')) {
        if (line.startsWith(kTokenLine)) {
            *activationToken = QString::fromUtf8(line.mid(kTokenLine.size()));
        } else if (!line.isEmpty()) {
            urls.append(QString::fromUtf8(line));
        }
    }
    return urls;
}

// Whoever can write to the channel's folder can listen in the user's place and receive their
// links (a sign-in callback carries its code): the folder must be a real folder, not a link,
// owned by this user and closed to everyone else.
bool isPrivateFolder(const QString &folder)
{
    struct stat status {};
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &status) != 0) {
        return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!isPrivateFolder(folder)) {
        // No usable runtime folder: one in the user's own data folder, never a fixed name in a
        // shared one such as the temporary folder.
        folder = AppPaths::appSupportSubdir(QStringLiteral("run"));
        if (!isPrivateFolder(folder)) {
            return {};
        }
    }
    return folder + QStringLiteral("/quillary.sock");
}

SingleInstance::Role SingleInstance::start(const QStringList &urls, const QString &activationToken)
{
    // Ask first: with private access Qt binds the socket beside its path and renames it into
    // place, which would silently replace a running owner's socket.
    if (forward(urls, activationToken)) {
        m_role = Role::forwarded;
        return m_role;
    }
    // Nobody answers: any socket file left there belongs to a process that died.
    QLocalServer::removeServer(m_serverName);
    m_role = listen() ? Role::owner : Role::failed;
    return m_role;
}

bool SingleInstance::listen()
{
    auto *server = new QLocalServer(this);
    // Only this user may connect.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::forward(const QStringList &urls, const QString &activationToken)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return false;
    }
    socket.write(encode(urls, activationToken));
    if (!socket.waitForBytesWritten(connectTimeoutMs) && socket.bytesToWrite() > 0) {
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(connectTimeoutMs);
    }
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The message ends at its blank line; a peer that closes early still has its
        // complete lines delivered.
        auto buffer = std::make_shared<QByteArray>();
        auto delivered = std::make_shared<bool>(false);
        auto deliver = [this, buffer, delivered] {
            if (*delivered) {
                return;
            }
            *delivered = true;
            const qsizetype end = buffer->lastIndexOf('\n');
            QString token;
            const QStringList urls = decode(end < 0 ? QByteArray() : buffer->left(end), &token);
            Q_EMIT requestReceived(urls, token);
            Q_EMIT urlsReceived(urls);
        };
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::readyRead, this, [guard, buffer, deliver] {
            if (!guard) {
                return;
            }
            buffer->append(guard->readAll());
            if (buffer->size() > maxMessageBytes) {
                buffer->clear();
                guard->abort();
                return;
            }
            if (buffer->endsWith("\n\n") || *buffer == "\n") {
                deliver();
                guard->disconnectFromServer();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [buffer, deliver] {
            if (!buffer->isEmpty()) {
                deliver();
            }
        });
    }
}

} // namespace quillary
