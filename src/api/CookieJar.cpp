/*
 * Keeps the network cookies in a file and provides the one network manager that uses them. The jar
 * loads the file when it is built and rewrites it in full after a change made through its
 * overrides or removeCookiesForHost, so the file follows memory. sharedNetworkAccessManager
 * creates the jar on first use, and sharedCookieJar reaches it through that manager, so both work
 * on the same cookies.
 */
#include "CookieJar.h"

#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>

namespace quillary {

QString CookieJar::defaultFilePath()
{
    return AppPaths::appSupportDir() + QStringLiteral("/Cookies");
}

CookieJar::CookieJar(QString filePath, QObject *parent)
    : QNetworkCookieJar(parent)
    , m_filePath(std::move(filePath))
{
    load();
}

void CookieJar::load()
{
    QFile file(m_filePath);
    // A file that cannot be opened, as on the first start, simply leaves the jar empty.
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> kept;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty()) {
            continue;
        }
        // A damaged line is skipped; the rest of the jar still loads.
        for (const QNetworkCookie &cookie : QNetworkCookie::parseCookies(line)) {
            // A cookie without a domain could not be matched to a host. Session cookies have no
            // expiry date to compare, so they are exempt; since save writes them too, they outlive
            // a restart of the app.
            if (cookie.domain().isEmpty() || (!cookie.isSessionCookie() && cookie.expirationDate() <= now)) {
                continue;
            }
            kept.append(cookie);
        }
    }
    // Sets the list directly rather than through insertCookie, so loading does not write the file
    // again.
    setAllCookies(kept);
}

void CookieJar::save()
{
    QByteArray data;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie &cookie : allCookies()) {
        if (!cookie.isSessionCookie() && cookie.expirationDate() <= now) {
            continue;
        }
        // The full form includes domain, path and expiry. With name and value alone, load would
        // drop the cookie for its missing domain.
        data += cookie.toRawForm(QNetworkCookie::Full);
        data += '\n';
    }
    // The jar holds the session credential: only the user may read it.
    m_lastSaveOk = PrivateFile::writeAtomically(m_filePath, data).ok;
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url)
{
    // The base class changes the jar first, so save writes the new state; when nothing changed,
    // the file is left alone. The three overrides below follow the same order.
    const bool changed = QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    if (changed) {
        save();
    }
    return changed;
}

bool CookieJar::insertCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::insertCookie(cookie);
    if (changed) {
        save();
    }
    return changed;
}

bool CookieJar::updateCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::updateCookie(cookie);
    if (changed) {
        save();
    }
    return changed;
}

bool CookieJar::deleteCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::deleteCookie(cookie);
    if (changed) {
        save();
    }
    return changed;
}

namespace {

bool domainMatches(const QString &cookieDomain, const QString &host)
{
    const QString h = host.toLower();
    QString d = cookieDomain.toLower();
    if (d.startsWith(QLatin1Char('.'))) {
        d = d.mid(1);
        // The dot in front keeps the match on whole labels: .a.org covers a.org and x.a.org but
        // not ba.org.
        return !d.isEmpty() && (h == d || h.endsWith(QLatin1Char('.') + d));
    }
    // Qt stores cookies set without a Domain attribute with the bare host: host-only.
    return h == d;
}

} // namespace

QList<QNetworkCookie> CookieJar::cookiesForHost(const QString &host) const
{
    QList<QNetworkCookie> result;
    // Without this, an empty host would equal an empty cookie domain.
    if (host.isEmpty()) {
        return result;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie &cookie : allCookies()) {
        if (!cookie.isSessionCookie() && cookie.expirationDate() <= now) {
            continue;
        }
        if (domainMatches(cookie.domain(), host)) {
            result.append(cookie);
        }
    }
    return result;
}

void CookieJar::removeCookiesForHost(const QString &host)
{
    // Expired cookies of this host are not in the list, but save leaves them out of the file
    // anyway.
    const QList<QNetworkCookie> matching = cookiesForHost(host);
    if (matching.isEmpty()) {
        return;
    }
    QList<QNetworkCookie> remaining = allCookies();
    for (const QNetworkCookie &cookie : matching) {
        // The identifier is name, domain and path, so the cookie's value plays no part in the
        // match.
        remaining.removeIf([&cookie](const QNetworkCookie &c) { return c.hasSameIdentifier(cookie); });
    }
    setAllCookies(remaining);
    save();
}

CookieJar &sharedCookieJar()
{
    QNetworkAccessManager &manager = sharedNetworkAccessManager();
    // The cast holds only while the manager keeps the jar installed below; setting a jar of
    // another type would make it undefined behaviour.
    return *static_cast<CookieJar *>(manager.cookieJar());
}

QNetworkAccessManager &sharedNetworkAccessManager()
{
    // Built once, on the first call, and never deleted, so references to it stay valid until the
    // process ends. A network manager belongs to the thread that creates it, so that first call
    // also decides where it may be used.
    static QNetworkAccessManager *manager = [] {
        auto *m = new QNetworkAccessManager();
        // The manager takes ownership of the jar.
        m->setCookieJar(new CookieJar(CookieJar::defaultFilePath()));
        // Redirects are followed only within the same scheme security level, as a browser would.
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return m;
    }();
    return *manager;
}

} // namespace quillary
