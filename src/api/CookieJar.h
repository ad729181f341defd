#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>

class QNetworkAccessManager;

namespace quillary {

// The process's one cookie store. Qt's jar lives in memory only; this one writes itself to a
// 0600 file after every change so the session survives a restart. Cookies without an expiry
// are kept too: the session cookie is this client's only credential, and a desktop app is
// expected to stay signed in across launches.
class CookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    // The jar file in the application data folder.
    static QString defaultFilePath();

    explicit CookieJar(QString filePath, QObject *parent = nullptr);

    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) override;
    bool insertCookie(const QNetworkCookie &cookie) override;
    bool updateCookie(const QNetworkCookie &cookie) override;
    bool deleteCookie(const QNetworkCookie &cookie) override;

    // Unexpired cookies whose domain matches host by the RFC 6265 rules: a host-only cookie
    // matches its host exactly; a domain cookie matches its domain and every subdomain.
    QList<QNetworkCookie> cookiesForHost(const QString &host) const;
    // Removes every cookie cookiesForHost(host) returns.
    void removeCookiesForHost(const QString &host);

    // False when the last write of the file failed (a full disk, a read-only folder).
    bool lastSaveSucceeded() const { return m_lastSaveOk; }

private:
    void load();
    void save();

    QString m_filePath;
    bool m_lastSaveOk = true;
};

// The one network manager of the process, with the persistent cookie jar installed.
QNetworkAccessManager &sharedNetworkAccessManager();
CookieJar &sharedCookieJar();

} // namespace quillary
