// Files waiting to be uploaded: staged under new names in their own folder (no queue state,
// so staging may run on any thread), and the queued upload with its placeholder row.
#include "store/OpQueue.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Iso8601.h"
#include "platform/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace quillary {

namespace {

// Where a new staged file goes: its name and path, or none when the folder is not available.
std::optional<std::pair<QString, QString>> newStagedFile(const QString &extension)
{
    const QString folder = OpQueue::pendingUploadsFolder();
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    // A fresh id names the copy, so two uploads called "talk.mp3" don't collide; only the
    // extension comes from the caller.
    const QString name = QueuedOp::newStableId() + QLatin1Char('.') + extension;
    const QString path = AppPaths::childPath(folder, name);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return std::pair{name, path};
}

} // namespace

QString OpQueue::pendingUploadsFolder()
{
    return AppPaths::appSupportSubdir(QLatin1String(kPendingUploadsFolder));
}

// Returns the bare name, not the path: the queue stores that name, and stagedUploadPath() joins it
// to the folder again when the file is needed.
std::optional<QString> OpQueue::stageUpload(const QByteArray &bytes, const QString &extension)
{
    const auto staged = newStagedFile(extension);
    if (!staged || !PrivateFile::writeAtomically(staged->second, bytes)) {
        return std::nullopt;
    }
    return staged->first;
}

// Takes what follows the last dot of the last path component: "a.b/talk.final.mp3" gives "mp3".
// "README" and "talk." leave nothing, and an extension that can't stand as a path component is
// refused; these become "bin".
QString OpQueue::uploadExtension(const QString &fileName)
{
    const QString lastComponent = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = lastComponent.lastIndexOf(QLatin1Char('.'));
    QString extension = dot >= 0 ? lastComponent.mid(dot + 1) : QString();
    if (extension.isEmpty() || !AppPaths::isSinglePathComponent(extension)) {
        extension = QStringLiteral("bin");
    }
    return extension;
}

std::optional<QString> OpQueue::stageUploadFile(const QString &sourcePath, const QString &extension)
{
    constexpr qint64 kCopyChunk = 1024 * 1024;
    QFile source(sourcePath);
    // A sequential source such as a pipe has no fixed size, and the check after the copy relies on
    // one.
    if (!source.open(QIODevice::ReadOnly) || source.isSequential()) {
        return std::nullopt;
    }
    const auto staged = newStagedFile(extension);
    if (!staged) {
        return std::nullopt;
    }
    // Copied in pieces rather than held whole; the copy is the user's alone before its first byte.
    QSaveFile target(staged->second);
    // QSaveFile writes to a temporary file and renames it on commit, so the mode set here stays
    // with the finished file.
    if (!target.open(QIODevice::WriteOnly) || ::fchmod(target.handle(), S_IRUSR | S_IWUSR) != 0) {
        return std::nullopt;
    }
    QByteArray chunk;
    qint64 copied = 0;
    while (!source.atEnd()) {
        chunk = source.read(kCopyChunk);
        // An empty chunk before the end means the read failed; without this test the loop could
        // spin forever. A file of 2.5 MiB passes in chunks of 1, 1 and 0.5 MiB.
        if (chunk.isEmpty() || target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            return std::nullopt;
        }
        copied += chunk.size();
    }
    // A short copy (the file shrank or a read failed) must not pass for the whole file.
    if (copied != source.size()) {
        target.cancelWriting();
        return std::nullopt;
    }
    // Until the commit succeeds nothing exists under the staged name, so the name is returned only
    // after it.
    if (!target.commit()) {
        return std::nullopt;
    }
    return staged->first;
}

// Stages first and queues second, so a failed copy leaves no operation pointing at a missing file.
std::optional<LibraryItem> OpQueue::enqueueUpload(const QByteArray &bytes, const QString &fileName, const QString &mime, bool adapt)
{
    const auto staged = stageUpload(bytes, uploadExtension(fileName));
    if (!staged) {
        return std::nullopt;
    }
    return enqueueStagedUpload(*staged, fileName, mime, adapt);
}

std::optional<LibraryItem> OpQueue::enqueueUploadFile(const QString &sourcePath, const QString &fileName, const QString &mime, bool adapt)
{
    const auto staged = stageUploadFile(sourcePath, uploadExtension(fileName));
    if (!staged) {
        return std::nullopt;
    }
    return enqueueStagedUpload(*staged, fileName, mime, adapt);
}

std::optional<LibraryItem> OpQueue::enqueueStagedUpload(const QString &stagedName, const QString &fileName, const QString &mime, bool adapt)
{
    // The name is later joined to the uploads folder, so one that isn't a single path component is
    // refused before anything is queued.
    if (!AppPaths::isSinglePathComponent(stagedName)) {
        return std::nullopt;
    }
    // Stays unset for other types, such as "application/pdf".
    std::optional<QString> mediaKind;
    if (mime.startsWith(QLatin1String("audio"))) {
        mediaKind = QStringLiteral("audio");
    } else if (mime.startsWith(QLatin1String("video"))) {
        mediaKind = QStringLiteral("video");
    }
    // The same id goes into the payload and the placeholder row, which ties the row to its queued
    // upload.
    const QString localId = Op::newStableId();
    Payload payload;
    payload.insert(QStringLiteral("filename"), fileName);
    payload.insert(QStringLiteral("mime"), mime);
    payload.insert(QStringLiteral("parked"), stagedName);
    // Written as text because decodeOp() rejects an operation whose payload holds anything but
    // strings.
    payload.insert(QStringLiteral("adapt"), adapt ? QStringLiteral("1") : QStringLiteral("0"));
    payload.insert(QStringLiteral("localId"), localId);
    // Keyed by the staged name rather than the file name, so queueing the same file twice gives
    // each copy its own key input.
    enqueue(Kind::uploadFile, uploadKey(stagedName), payload);

    LibraryItem item;
    item.userItemId = localId;
    item.contentId = localId;
    item.createdAt = Iso8601::format(Clock::shared().now().toUTC());
    item.title = fileName;
    item.url = QStringLiteral("urn:local:pending:") + stagedName;
    item.platform = QStringLiteral("manual");
    item.transcriptionStatus = QStringLiteral("pending");
    item.autoTransform = false;
    item.ingestSource = QStringLiteral("file_upload");
    item.mediaKind = mediaKind;
    return item;
}

// Gives none when the name is unusable or no regular file is there, for example after
// clearPendingUploads().
std::optional<QString> OpQueue::stagedUploadPath(const QString &stagedName)
{
    const QString path = AppPaths::childPath(pendingUploadsFolder(), stagedName);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    return path;
}

// An empty staged file gives an empty array, which differs from none, the result when it can't be
// opened.
std::optional<QByteArray> OpQueue::readStagedUpload(const QString &stagedName)
{
    const QString path = AppPaths::childPath(pendingUploadsFolder(), stagedName);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

void OpQueue::removeStagedUpload(const QString &stagedName)
{
    const QString path = AppPaths::childPath(pendingUploadsFolder(), stagedName);
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

void OpQueue::clearPendingUploads()
{
    const QString folder = AppPaths::appSupportDir() + QLatin1Char('/') + QLatin1String(kPendingUploadsFolder);
    // Removes the staged files together with their folder, then makes the folder again empty. The
    // queue isn't touched here, so an upload still queued no longer finds its file.
    QDir(folder).removeRecursively();
    PrivateFile::makePrivateDir(folder);
}

} // namespace quillary
