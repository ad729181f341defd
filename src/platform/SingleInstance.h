#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace quillary {

// Keeps one running application per user. The first process owns a local socket in the
// user's runtime folder (private to the user); a later start hands its arguments (the
// "quillarymac://" link the desktop passed) to the owner and exits, together with the leave to
// take the keyboard the desktop gave that start (its activation token or startup id), which
// only the owner, whose window comes forward, can use. The owner emits what it receives, an
// empty list when a start brought no link (the window should come forward).
// Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        owner,      // this process listens; later starts reach it
        forwarded,  // another process owns the socket and has been sent the arguments
        failed,     // neither: the socket could not be owned nor reached
    };

    // `serverName` is a socket name or an absolute path; the default is defaultServerName().
    explicit SingleInstance(QString serverName = defaultServerName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // "quillary.sock" in the user's runtime folder (XDG_RUNTIME_DIR) when it is the user's own
    // and 0700, else in the folder "run" of the application's data folder (made 0700 and checked
    // the same way). Empty when neither is private: start() then fails and nothing listens.
    [[nodiscard]] static QString defaultServerName();

    // Becomes the owner, or forwards `urls` to the owner. A socket left behind by a process
    // that died is taken over. Blocks for at most about a second while forwarding.
    Role start(const QStringList &urls, const QString &activationToken = {});

    [[nodiscard]] Role role() const { return m_role; }
    [[nodiscard]] const QString &serverName() const { return m_serverName; }

    // Upper bound of one message; a peer that sends more is cut off.
    static constexpr qint64 maxMessageBytes = 64 * 1024;

Q_SIGNALS:
    // A later start's request: its links and its activation token (empty when it had none).
    void requestReceived(const QStringList &urls, const QString &activationToken);
    // The same request's links alone.
    void urlsReceived(const QStringList &urls);

private:
    bool listen();
    bool forward(const QStringList &urls, const QString &activationToken);
    void acceptConnections();

    QString m_serverName;
    QLocalServer *m_server = nullptr;
    Role m_role = Role::failed;
};

} // namespace quillary
