// The persistent cookie jar: a jar file loaded and written again loads the same cookies and is
// then written byte for byte the same; cookies a Set-Cookie answer stores survive a restart.

#include "FuzzChecks.h"

#include "api/CookieJar.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkCookie>
#include <QTemporaryDir>
#include <QUrl>

namespace quillary::fuzz {

namespace {

class InspectableJar : public CookieJar {
public:
    using CookieJar::CookieJar;
    using QNetworkCookieJar::allCookies;

    // Writes the file again with the cookies the jar holds: a change of a cookie it does not hold.
    void rewrite()
    {
        QNetworkCookie probe("quillary-fuzz-probe", "1");
        probe.setDomain(QStringLiteral("probe.invalid"));
        probe.setPath(QStringLiteral("/"));
        insertCookie(probe);
        deleteCookie(probe);
    }
};

QString jarFolder()
{
    static QTemporaryDir folder;
    return folder.path();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file keeps expiry times to the second.
bool sameCookie(const QNetworkCookie &a, const QNetworkCookie &b)
{
    const auto seconds = [](const QNetworkCookie &c) { return c.expirationDate().toSecsSinceEpoch(); };
    return a.name() == b.name() && a.value() == b.value() && a.domain() == b.domain() && a.path() == b.path()
        && a.isSecure() == b.isSecure() && a.isHttpOnly() == b.isHttpOnly() && a.sameSitePolicy() == b.sameSitePolicy()
        && a.isSessionCookie() == b.isSessionCookie() && (a.isSessionCookie() || seconds(a) == seconds(b));
}

std::optional<QString> sameCookies(const QList<QNetworkCookie> &before, const QList<QNetworkCookie> &after)
{
    if (std::equal(before.begin(), before.end(), after.begin(), after.end(), sameCookie)) {
        return std::nullopt;
    }
    QString text = QStringLiteral("before:");
    for (const QNetworkCookie &cookie : before) {
        text += QLatin1Char('\n') + printable(cookie.toRawForm());
    }
    text += QStringLiteral("\nafter:");
    for (const QNetworkCookie &cookie : after) {
        text += QLatin1Char('\n') + printable(cookie.toRawForm());
    }
    return text;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

// The bytes as a jar file of their own.
std::optional<QString> checkJarFile(const QByteArray &bytes)
{
    const QString path = jarFolder() + QStringLiteral("/file-jar");
    writeBytes(path, bytes);
    QList<QNetworkCookie> loaded;
    QByteArray written;
    {
        InspectableJar jar(path);
        loaded = jar.allCookies();
        jar.rewrite();
        written = fileBytes(path);
    }
    InspectableJar again(path);
    if (auto fault = sameCookies(loaded, again.allCookies())) {
        return QStringLiteral("a jar file loads differently once written again:\n") + *fault;
    }
    again.rewrite();
    if (fileBytes(path) != written) {
        return QStringLiteral("a jar file is not written the same twice:\n%1\n%2").arg(printable(written), printable(fileBytes(path)));
    }
    return std::nullopt;
}

// The bytes as the Set-Cookie fields of an answer.
std::optional<QString> checkSetCookie(const QByteArray &bytes)
{
    const QString path = jarFolder() + QStringLiteral("/answer-jar");
    QFile::remove(path);
    QList<QNetworkCookie> stored;
    {
        InspectableJar jar(path);
        jar.setCookiesFromUrl(QNetworkCookie::parseCookies(bytes), QUrl(QStringLiteral("https://app.example.com/library/items")));
        stored = jar.allCookies();
    }
    InspectableJar restarted(path);
    if (auto fault = sameCookies(stored, restarted.allCookies())) {
        return QStringLiteral("stored cookies are read back differently:\n") + *fault;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> checkCookieJar(const QByteArray &bytes)
{
    if (auto fault = checkJarFile(bytes)) {
        return fault;
    }
    return checkSetCookie(bytes);
}

} // namespace quillary::fuzz
