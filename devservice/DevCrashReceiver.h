#pragma once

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
// names it. It keeps every report body it accepts.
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

    // While down, every report is answered 503 and not kept.
    void setDown(bool down) { m_down = down; }

    const QList<QByteArray> &reports() const { return m_reports; }
    int refused() const { return m_refused; }

Q_SIGNALS:
    void reportReceived(const QByteArray &body);

private:
    void serve(QSslSocket *socket);

    QSslServer *m_server = nullptr;
    bool m_down = false;
    QList<QByteArray> m_reports;
    int m_refused = 0;
};

} // namespace quillary::dev
