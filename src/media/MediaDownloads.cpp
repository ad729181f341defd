/*
 * Runs passes that copy library media to disk and record the copies. A network report reaches
 * handlePathUpdate, which starts runMediaDownloads when the gate opens; the pass lists the items
 * and sends them in batches through startDownload to downloadItemMedia, which asks the client for
 * a URL, streams it with fetchToTemporary, moves the result into the kept folder and records it.
 * No pass begins until a first report has set m_path. The session epoch read at the start of a
 * pass goes along with its downloads, so a file fetched under an older session is not filed.
 */
#include "MediaDownloads.h"

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/UserDefaults.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <QCoroNetworkReply>

#include <memory>
#include <vector>

namespace quillary {

namespace {

// Large enough for steady throughput, small enough that a 500 MB body never sits in memory.
constexpr qint64 DownloadReadBufferBytes = 1 << 20;
// Qt counts this as time without any bytes moving, so a long download that keeps progressing is
// not cut off after a minute.
constexpr int DownloadTransferTimeoutMs = 60'000;

// Lets a unique_ptr own a reply while deletion waits for the event loop, as Qt asks for replies
// that may still be delivering signals.
struct ReplyLaterDelete {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// Neither a slash nor a dot is in the accepted set, so an id such as "../a" is refused before it
// can shape a path.
bool isSafeKeptId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,%1}$").arg(MediaDownloads::kMaxIdLength));
    return pattern.match(id).hasMatch();
}

// Looks at the last path segment only, never the query. "clip.tar.gz" gives "gz"; "clip" (no dot),
// ".mp4" (dot at 0) and "clip." (empty extension) all give "media".
QString keptExtensionOf(const QUrl &url)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{1,%1}$").arg(MediaDownloads::kMaxExtensionLength));
    const QString fileName = url.path().section(QLatin1Char('/'), -1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return QStringLiteral("media");
    }
    const QString extension = fileName.mid(dot + 1);
    return pattern.match(extension).hasMatch() ? extension : QStringLiteral("media");
}

} // namespace

MediaDownloads &MediaDownloads::shared()
{
    // Built once and never deleted, so it outlives the static objects torn down at exit.
    static MediaDownloads *instance = [] {
        auto *downloads = new MediaDownloads(Services{});
        auto *monitor = new NetworkPathMonitor(downloads);
        // Connected before start() so that the first report is not missed; without it m_path stays
        // empty and the gate stays closed.
        QObject::connect(monitor, &NetworkPathMonitor::pathUpdated, downloads,
                         [downloads](NetworkPath path) { downloads->handlePathUpdate(path); });
        monitor->start();
        return downloads;
    }();
    return *instance;
}

MediaDownloads::MediaDownloads(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

APIClient &MediaDownloads::client() const
{
    return m_services.client ? *m_services.client : APIClient::shared();
}

// Asked anew on each call. A provider that is set and returns null means no store; the shared one
// is not tried then.
LibraryStore *MediaDownloads::store() const
{
    return m_services.store ? m_services.store() : LibraryStore::shared();
}

OpQueue &MediaDownloads::queue() const
{
    return m_services.queue ? *m_services.queue : OpQueue::shared();
}

// May be null; the policy functions then choose the shared defaults.
UserDefaults *MediaDownloads::defaults() const
{
    return m_services.defaults;
}

bool MediaDownloads::hasSessionCookie() const
{
    return m_services.hasSessionCookie ? m_services.hasSessionCookie() : client().hasSessionCookie();
}

MediaDownloadPolicy MediaDownloads::storedPolicy() const
{
    return storedMediaDownloadPolicy(defaults());
}

void MediaDownloads::storePolicy(MediaDownloadPolicy policy)
{
    storeMediaDownloadPolicy(policy, defaults());
}

std::optional<qint64> MediaDownloads::availableCapacity() const
{
    if (m_services.availableCapacity) {
        return m_services.availableCapacity();
    }
    LibraryStore *local = store();
    return local ? volumeCapacity(local->folder()) : std::nullopt;
}

std::optional<qint64> MediaDownloads::volumeCapacity(const QString &folder)
{
    const QStorageInfo info(folder);
    if (!info.isValid() || !info.isReady()) {
        return std::nullopt;
    }
    return info.bytesAvailable();
}

// Closed until a path is known and satisfied. The policy is read from the defaults on every call,
// so a change takes effect at the next check, even in the middle of a pass.
bool MediaDownloads::canDownloadNow() const
{
    if (!m_path || !m_path->satisfied) {
        return false;
    }
    switch (storedPolicy()) {
    case MediaDownloadPolicy::never:
        return false;
    case MediaDownloadPolicy::wifiOnly:
        if (m_path->expensive) {
            return false;
        }
        break;
    case MediaDownloadPolicy::anyNetwork:
        break;
    }
    // A constrained network is refused under anyNetwork as well.
    return !m_path->constrained;
}

// A suspended queue counts as a change even while the epoch is still the same.
bool MediaDownloads::sessionChanged(quint64 epoch) const
{
    return queue().suspended() || queue().sessionEpoch() != epoch;
}

bool MediaDownloads::batchMayStart(quint64 epoch) const
{
    if (!canDownloadNow() || sessionChanged(epoch)) {
        return false;
    }
    const std::optional<qint64> free = availableCapacity();
    // Unknown free space does not hold a batch back; exactly 2,000,000,000 bytes still passes.
    return !free || *free >= kFreeSpaceFloor;
}

void MediaDownloads::setRunning(bool running)
{
    if (m_running != running) {
        m_running = running;
        Q_EMIT runningChanged(running);
    }
}

QCoro::Task<void> MediaDownloads::runMediaDownloads()
{
    if (m_running || !canDownloadNow() || queue().suspended() || !hasSessionCookie()) {
        co_return;
    }
    LibraryStore *local = store();
    if (!local) {
        co_return;
    }
    // Set before the first co_await, so a second call made while this one is suspended sees
    // m_running and returns. The guard below clears it on every way out.
    setRunning(true);
    const auto done = qScopeGuard([this] { setRunning(false); });
    const quint64 epoch = queue().sessionEpoch();
    QCoro::Task<QList<LibraryItem>> listing = local->itemsNeedingMedia();
    const QList<LibraryItem> items = co_await std::move(listing);
    // The gate, session and free space are checked again before each batch, so a long pass stops
    // soon after conditions change. Five items run as 0-1, 2-3 and 4.
    for (qsizetype next = 0; next < items.size(); next += kBatchSize) {
        if (!batchMayStart(epoch)) {
            co_return;
        }
        // Both children start before either is awaited; the batch ends when both have ended.
        std::vector<QCoro::Task<bool>> batch;
        for (qsizetype i = next; i < qMin(next + kBatchSize, items.size()); ++i) {
            // QCoro tasks start running when called, so pushing the task already begins the
            // download.
            batch.push_back(startDownload(items.at(i), epoch));
        }
        for (QCoro::Task<bool> &child : batch) {
            co_await std::move(child);
        }
    }
}

QCoro::Task<bool> MediaDownloads::startDownload(LibraryItem item, quint64 epoch)
{
    if (m_services.downloadItem) {
        return m_services.downloadItem(std::move(item), epoch);
    }
    return downloadItemMedia(std::move(item), epoch);
}

void MediaDownloads::finishDownload(const QString &itemId)
{
    if (m_downloading.remove(itemId)) {
        Q_EMIT downloadingChanged();
    }
}

QCoro::Task<bool> MediaDownloads::downloadItemMedia(LibraryItem item, quint64 sessionEpoch)
{
    const QString itemId = item.userItemId;
    // The set keeps an item from being fetched twice at once. The id goes in before the first
    // suspension, and the guard takes it out again however the function ends.
    if (m_downloading.contains(itemId)) {
        co_return false;
    }
    m_downloading.insert(itemId);
    Q_EMIT downloadingChanged();
    const auto done = qScopeGuard([this, itemId] { finishDownload(itemId); });

    // The id becomes a file name: anything but a plain id is never fetched.
    if (!isSafeKeptId(itemId)) {
        co_return false;
    }
    LibraryStore *local = store();
    if (!local) {
        co_return false;
    }
    QUrl url;
    try {
        QCoro::Task<QUrl> asking = client().mediaFileURL(itemId);
        url = co_await std::move(asking);
    } catch (...) {
        // Not downloadable now (no file, signed out, offline): the next pass asks again.
        co_return false;
    }
    const QString folder = local->keptMediaFolder();
    QCoro::Task<std::optional<QString>> fetching = fetchToTemporary(url, local->folder());
    const std::optional<QString> temporary = co_await std::move(fetching);
    if (!temporary) {
        co_return false;
    }
    // From here on this function owns the temporary file, since fetchToTemporary turned off its
    // automatic removal. The guard deletes whatever is left at that path on each exit.
    const auto dropTemporary = qScopeGuard([path = *temporary] { QFile::remove(path); });
    // The session may have ended or changed during the fetch, so it is compared once more before
    // anything is filed.
    if (sessionChanged(sessionEpoch)) {
        co_return false;
    }
    const std::optional<QString> name = keptFileName(itemId, url);
    // The name is also resolved against the folder, a second check that does not depend on the id
    // pattern.
    if (!name || pathInside(folder, *name).isEmpty()) {
        co_return false;
    }
    const std::optional<qint64> size = local->moveIntoKeptMedia(*temporary, *name);
    if (!size) {
        co_return false;
    }
    try {
        QCoro::Task<void> keeping = local->write([local, item](Database &db) { local->keepItem(db, item, std::nullopt); });
        co_await std::move(keeping);
    } catch (...) {
        // The copy stays in the folder; the item is fetched again by a later pass.
    }
    try {
        QCoro::Task<void> recording = local->write(
            [local, itemId, fileName = *name, bytes = *size](Database &db) { local->setKeptMedia(db, fileName, bytes, itemId); });
        co_await std::move(recording);
    } catch (...) {
        // As above: without the record the copy is not used and a later pass replaces it.
    }
    // True means the file was moved into the kept folder, even if one of the two writes above
    // failed.
    co_return true;
}

// With 1000 bytes announced and 600 received the result is false; without an announced length
// there is nothing to compare and it is true.
bool completeBody(const QNetworkReply &reply, qint64 received)
{
    // A connection that closed early can end a reply without an error: a body shorter than the
    // length the answer announced is a failed download, not a copy.
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    return !announced.isValid() || announced.toLongLong() == received;
}

// Returns the path of a complete file that the caller must remove or move. On the failure returns
// the QTemporaryFile still has automatic removal on, so its destructor deletes the partial file.
QCoro::Task<std::optional<QString>> MediaDownloads::fetchToTemporary(QUrl url, QString folder)
{
    auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/media-download-XXXXXX"));
    if (!file->open()) {
        co_return std::nullopt;
    }
    QNetworkAccessManager *manager = m_services.network ? m_services.network : client().networkAccessManager();
    QNetworkRequest request(url);
    request.setTransferTimeout(DownloadTransferTimeoutMs);
    const std::unique_ptr<QNetworkReply, ReplyLaterDelete> reply(manager->get(request));
    // Caps what Qt holds in memory at 1 MiB; reading in the handler below makes room for more.
    reply->setReadBufferSize(DownloadReadBufferBytes);
    bool writeFailed = false;
    QTemporaryFile *target = file.get();
    QNetworkReply *source = reply.get();
    // Straight to disk as it arrives, so memory stays flat whatever the file's size.
    const QMetaObject::Connection streaming = connect(source, &QNetworkReply::readyRead, this, [source, target, &writeFailed] {
        const QByteArray chunk = source->readAll();
        // A short write, as on a full disk, aborts the reply, which also finishes it and so
        // resumes the co_await below.
        if (!writeFailed && target->write(chunk) != chunk.size()) {
            writeFailed = true;
            source->abort();
        }
    });
    co_await source;
    disconnect(streaming);
    // Bytes may still be buffered when the reply finishes, so they are drained here, after the
    // handler is disconnected.
    const QByteArray rest = source->readAll();
    if (!rest.isEmpty() && target->write(rest) != rest.size()) {
        writeFailed = true;
    }
    const QVariant status = source->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The flush comes before the length check, so a failure to write out buffered bytes is caught
    // first. Any status outside 200 to 299 is a failure, even when the reply reports no error.
    if (writeFailed || source->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() < 200
        || status.toInt() > 299 || !target->flush() || !completeBody(*source, target->size())) {
        co_return std::nullopt;
    }
    target->close();
    // Without this the file would be deleted as soon as the unique_ptr goes out of scope.
    target->setAutoRemove(false);
    co_return target->fileName();
}

// Handles each item in turn with blocking store calls, so it returns only when the whole list has
// been worked through.
void MediaDownloads::removeAllDownloads()
{
    LibraryStore *local = store();
    if (!local) {
        return;
    }
    QStringList ids;
    try {
        ids = local->readBlocking([local](Database &db) { return local->keptItemIdsWithMedia(db); });
    } catch (...) {
        // A failed read removes nothing; the user can run it again.
        return;
    }
    for (const QString &id : ids) {
        std::optional<QString> name;
        // Each step is on its own: a failing write leaves the others to do their part.
        try {
            local->writeBlocking([local, id](Database &db) { local->setMediaOptOut(db, true, id); });
        } catch (...) {
        }
        try {
            // The name is looked up before forgetKept runs, because deleting the file afterwards
            // depends on it.
            name = local->readBlocking([local, id](Database &db) { return local->keptMediaFile(db, id); });
        } catch (...) {
        }
        try {
            local->writeBlocking([local, id](Database &db) { local->forgetKept(db, id); });
        } catch (...) {
        }
        if (name) {
            local->removeKeptMediaFile(*name);
        }
    }
}

QCoro::Task<qint64> MediaDownloads::keptMediaBytes()
{
    LibraryStore *local = store();
    if (!local) {
        co_return 0;
    }
    try {
        QCoro::Task<qint64> reading = local->read([local](Database &db) { return local->keptMediaBytes(db); });
        const qint64 bytes = co_await std::move(reading);
        co_return bytes;
    } catch (...) {
        // The storage line then shows nothing kept.
        co_return 0;
    }
}

QCoro::Task<void> MediaDownloads::handlePathUpdate(NetworkPath path)
{
    // Must be evaluated before m_path is replaced, since the pass starts on the change from closed
    // to open. A report that leaves the gate open starts nothing.
    const bool before = canDownloadNow();
    m_path = path;
    if (before || !canDownloadNow()) {
        co_return;
    }
    QCoro::Task<void> pass = runMediaDownloads();
    co_await std::move(pass);
}

// Id "ab1" with a URL path ending in "/clip.mp4" gives "ab1.mp4"; the URL adds nothing to the name
// but its extension.
std::optional<QString> MediaDownloads::keptFileName(const QString &itemId, const QUrl &url)
{
    if (!isSafeKeptId(itemId)) {
        return std::nullopt;
    }
    return itemId + QLatin1Char('.') + keptExtensionOf(url);
}

// Works on cleaned absolute paths. In folder "/k", "a.mp4" gives "/k/a.mp4", while "../x" leaves
// the root and "b/c" names a subfolder, so both give an empty string.
QString MediaDownloads::pathInside(const QString &folder, const QString &name)
{
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString resolved = QDir::cleanPath(root + QLatin1Char('/') + name);
    // The slash after root in the prefix test keeps a sibling such as "/k2" from passing as part
    // of "/k".
    if (name.isEmpty() || !resolved.startsWith(root + QLatin1Char('/')) || resolved.mid(root.size() + 1).contains(QLatin1Char('/'))) {
        return {};
    }
    return resolved;
}

} // namespace quillary
