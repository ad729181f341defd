#include "ResponseCache.h"

#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <mutex>

namespace quillary::ResponseCache {

QString diskCacheDirectory()
{
    static std::once_flag once;
    static QString dir;
    std::call_once(once, [] {
        dir = AppPaths::appSupportDir() + QStringLiteral("/QuillaryCache");
        PrivateFile::makePrivateDir(dir);
        AppPaths::markExcludedFromBackup(dir);
    });
    return dir;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString diskCacheFileURL(const QString &key)
{
    return diskCacheDirectory() + QLatin1Char('/') + sha256Hex(key.toUtf8()) + QStringLiteral(".json");
}

QString keyForGet(const QString &absoluteURL)
{
    return QStringLiteral("GET ") + absoluteURL;
}

bool write(const QString &key, const QByteArray &body)
{
    // Answers hold the user's library: the entry is private like every other file of the app.
    // Not synced: an entry can always be fetched again, and an unreadable one counts as none.
    return PrivateFile::replaceUnsynced(diskCacheFileURL(key), body).ok;
}

std::optional<QByteArray> read(const QString &key)
{
    QFile file(diskCacheFileURL(key));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

void resetDiskCache()
{
    const QString dir = diskCacheDirectory();
    QDir(dir).removeRecursively();
    PrivateFile::makePrivateDir(dir);
}

bool keepsAnswersOf(const QString &path)
{
    return !path.startsWith(QLatin1String("/api/auth/")) && !path.startsWith(QLatin1String("/api/me/onboarding"));
}

} // namespace quillary::ResponseCache
