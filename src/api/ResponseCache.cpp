#include "ResponseCache.h"

#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QThreadPool>

#include <mutex>

namespace quillary::ResponseCache {

namespace {

// The writes queued for the writer thread. A queued body stays readable here until its file is
// written; the folder's reset drops what is queued and waits for a write under way.
struct CacheWriter {
    std::mutex mutex;
    // The latest queued body of each key, with the number of its write.
    QHash<QString, std::pair<quint64, QByteArray>> queued;
    quint64 writes = 0;
    // Held while a file is written and while the folder is reset.
    std::mutex disk;
    // One thread, so writes land in order. Last member: it is destroyed first, finishing the
    // queued writes while the rest is still there.
    QThreadPool thread;

    CacheWriter()
    {
        // The folder's name, and what finding it sets up, exist before the writer, so they are
        // still there while its destruction finishes the last writes.
        diskCacheDirectory();
        thread.setMaxThreadCount(1);
        thread.setObjectName(QStringLiteral("quillary.cache"));
        // Queued writes land before the application object goes (and with it, in tests, the
        // home folder they are written to).
        qAddPostRoutine(&finishQueuedWrites);
    }

    static void finishQueuedWrites();
};

CacheWriter &cacheWriter()
{
    static CacheWriter writer;
    return writer;
}

void CacheWriter::finishQueuedWrites()
{
    cacheWriter().thread.waitForDone(5000);
}

bool writeFile(const QString &key, const QByteArray &body)
{
    // Answers hold the user's library: the entry is private like every other file of the app.
    // Not synced: an entry can always be fetched again, and an unreadable one counts as none.
    return PrivateFile::replaceUnsynced(diskCacheFileURL(key), body).ok;
}

} // namespace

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
    CacheWriter &writer = cacheWriter();
    std::lock_guard disk(writer.disk);
    {
        // A queued older body of the key must not land after this one.
        std::lock_guard lock(writer.mutex);
        writer.queued.remove(key);
    }
    return writeFile(key, body);
}

void writeLater(const QString &key, const QByteArray &body)
{
    CacheWriter &writer = cacheWriter();
    quint64 number = 0;
    {
        std::lock_guard lock(writer.mutex);
        number = ++writer.writes;
        writer.queued.insert(key, {number, body});
    }
    writer.thread.start([key, number] {
        CacheWriter &writer = cacheWriter();
        std::lock_guard disk(writer.disk);
        QByteArray body;
        {
            std::lock_guard lock(writer.mutex);
            const auto it = writer.queued.constFind(key);
            // Replaced by a later write, written directly, or dropped by a reset.
            if (it == writer.queued.constEnd() || it->first != number) {
                return;
            }
            body = it->second;
        }
        writeFile(key, body);
        std::lock_guard lock(writer.mutex);
        const auto it = writer.queued.find(key);
        if (it != writer.queued.end() && it->first == number) {
            writer.queued.erase(it);
        }
    });
}

void remove(const QString &key)
{
    CacheWriter &writer = cacheWriter();
    std::lock_guard disk(writer.disk);
    {
        std::lock_guard lock(writer.mutex);
        writer.queued.remove(key);
    }
    QFile::remove(diskCacheFileURL(key));
}

bool finishWrites(std::chrono::milliseconds bound)
{
    return cacheWriter().thread.waitForDone(int(bound.count()));
}

std::optional<QByteArray> read(const QString &key)
{
    {
        CacheWriter &writer = cacheWriter();
        std::lock_guard lock(writer.mutex);
        const auto it = writer.queued.constFind(key);
        if (it != writer.queued.constEnd()) {
            return it->second;
        }
    }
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
    CacheWriter &writer = cacheWriter();
    std::lock_guard disk(writer.disk);
    {
        std::lock_guard lock(writer.mutex);
        writer.queued.clear();
    }
    const QString dir = diskCacheDirectory();
    QDir(dir).removeRecursively();
    PrivateFile::makePrivateDir(dir);
}

bool keepsAnswersOf(const QString &path)
{
    return !path.startsWith(QLatin1String("/api/auth/")) && !path.startsWith(QLatin1String("/api/me/onboarding"));
}

} // namespace quillary::ResponseCache
