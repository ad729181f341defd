#include "app/model/NativeSignupDraftStore.h"

#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace quillary {
namespace {

const QString &archivedPrefix()
{
    static const QString prefix = QStringLiteral("signed-out-");
    return prefix;
}

const QString &setAsidePrefix()
{
    static const QString prefix = QStringLiteral("refused-");
    return prefix;
}

QString asideName(const QString &folder, const QString &prefix)
{
    return folder + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
           + QStringLiteral(".json");
}

// A save killed between its temporary file and the rename leaves "<name>.XXXXXX" beside the
// draft, a partial copy of the answers. The next save and the draft's end remove those that are surely ours: that
// name, a plain file (no link) of this user, readable by the user alone as the save makes it.
void removeKilledSaves(const QString &path)
{
    static const QRegularExpression suffix(QStringLiteral("^[A-Za-z0-9]{6}$"));
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QLatin1Char('.');
    const QDir dir(target.absolutePath());
    const QFileInfoList entries =
        dir.entryInfoList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!suffix.match(entry.fileName().mid(prefix.size())).hasMatch()) {
            continue;
        }
        const QByteArray local = QFile::encodeName(entry.absoluteFilePath());
        struct stat status {};
        if (::lstat(local.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
            || (status.st_mode & 07777) != 0600) {
            continue;
        }
        // A failure is left for the next save.
        ::unlink(local.constData());
    }
}

// Moves the file beside itself under a fresh name; false when there was none. The draft ends
// there, so what killed saves left beside it goes too.
bool moveAside(const QString &path, const QString &prefix)
{
    removeKilledSaves(path);
    QFile file(path);
    if (!file.exists()) {
        return false;
    }
    const QString target = asideName(QFileInfo(path).absolutePath(), prefix);
    if (!file.rename(target)) {
        throw std::runtime_error("The sign-up draft could not be put aside: " + file.errorString().toStdString());
    }
    // A draft written by an older version may be open to others; the moved file is the user's alone.
    PrivateFile::restrictToOwner(target);
    return true;
}

// The file's size from its attributes, before any byte is read; none when it is not a file.
std::optional<qint64> sizeOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::nullopt;
    }
    return info.size();
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("The sign-up draft could not be read: " + file.errorString().toStdString());
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error("The sign-up draft could not be read: " + file.errorString().toStdString());
    }
    return data;
}

// The folder is the user's alone; it is marked as no backup material the way the desktop's
// backup tools understand, and a failure of that mark never fails a save.
void prepareFolder(const QString &folder)
{
    if (!PrivateFile::makePrivateDir(folder)) {
        throw std::runtime_error("The folder for sign-up drafts could not be made.");
    }
    const QString tag = folder + QStringLiteral("/CACHEDIR.TAG");
    if (!QFileInfo::exists(tag)) {
        PrivateFile::writeAtomically(tag, QByteArrayLiteral("Signature: 8a477f597d28d172789f06886806bc55\n"
                                                            "# Unfinished sign-ups of Quillary; not worth a backup.\n"));
    }
}

void writeDraft(const QString &path, const QByteArray &data, const QDateTime &now)
{
    const QString folder = QFileInfo(path).absolutePath();
    prepareFolder(folder);
    removeKilledSaves(path);
    const PrivateFile::WriteResult written = PrivateFile::writeAtomically(path, data);
    if (!written) {
        throw std::runtime_error("The sign-up draft could not be written: " + written.error.toStdString());
    }
    NativeSignupDraftStore::pruneArchived(folder, now);
}

// What a version-2 or resumed file holds, read only when its size allows; none when it is too
// large (the caller decides what happens to the file).
std::optional<QByteArray> readBounded(const QString &path)
{
    const std::optional<qint64> size = sizeOf(path);
    if (!size) {
        throw NativeSignupDraftError();
    }
    if (*size > NativeSignupDraftStore::kMaxFileBytes) {
        return std::nullopt;
    }
    const QByteArray data = readWhole(path);
    // The file may have grown since its size was read.
    if (data.size() > NativeSignupDraftStore::kMaxFileBytes) {
        return std::nullopt;
    }
    return data;
}

} // namespace

QString NativeSignupDraftError::userText() const
{
    return QStringLiteral("The saved sign-up cannot be used.");
}

void removeFileIfPresent(const QString &path)
{
    // Every way a draft ends comes here: a finished or abandoned sign-up leaves no partial copy
    // of its answers behind either.
    removeKilledSaves(path);
    QFile file(path);
    if (file.exists() && !file.remove()) {
        throw std::runtime_error("The sign-up draft could not be deleted: " + file.errorString().toStdString());
    }
}

QString NativeSignupDraftStore::defaultFileURL()
{
    const QString folder = AppPaths::appSupportSubdir(QStringLiteral("Signup"));
    if (folder.isEmpty()) {
        throw std::runtime_error("The folder for sign-up drafts could not be made.");
    }
    return folder + QStringLiteral("/draft.json");
}

bool NativeSignupDraftStore::exists() const
{
    return QFileInfo::exists(fileURL);
}

std::optional<NativeSignupDraft> NativeSignupDraftStore::load(const std::optional<QUuid> &expectedAccount,
                                                              const QDateTime &now) const
{
    if (!QFileInfo::exists(fileURL)) {
        return std::nullopt;
    }
    std::optional<NativeSignupDraft> draft;
    // Measured before reading, so an oversized file is never read into memory.
    const std::optional<qint64> size = sizeOf(fileURL);
    if (size && *size <= kMaxFileBytes) {
        const QByteArray data = readWhole(fileURL);
        if (data.size() <= kMaxFileBytes) {
            try {
                draft = NativeSignupDraft::decode(data);
            } catch (const DecodeError &) {
                draft.reset();
            }
        }
    }
    if (draft && draft->isValid(now, expectedAccount)) {
        return draft;
    }
    removeFileIfPresent(fileURL);
    return std::nullopt;
}

std::optional<NativeSignupDraft> NativeSignupDraftStore::loadForResume(const QDateTime &now) const
{
    if (!QFileInfo::exists(fileURL)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> data = readBounded(fileURL);
    if (!data) {
        // Never parsed, and kept for whoever wants to look at it; a new sign-up starts.
        moveAside(fileURL, setAsidePrefix());
        return std::nullopt;
    }
    std::optional<NativeSignupDraft> draft;
    try {
        draft = NativeSignupDraft::decode(*data);
    } catch (const DecodeError &) {
        draft.reset();
    }
    if (draft && draft->isValid(now, draft->accountID)) {
        return draft;
    }
    removeFileIfPresent(fileURL);
    return std::nullopt;
}

void NativeSignupDraftStore::save(const NativeSignupDraft &draft, const QDateTime &now) const
{
    NativeSignupDraft copy = draft;
    copy.updatedAt = now;
    if (!copy.isValid(now, copy.accountID)) {
        throw NativeSignupDraftError();
    }
    writeDraft(fileURL, copy.encode(), now);
}

void NativeSignupDraftStore::remove() const
{
    removeFileIfPresent(fileURL);
}

void NativeSignupDraftStore::archiveSignedOut(const QDateTime &now) const
{
    if (moveAside(fileURL, archivedPrefix())) {
        pruneArchived(QFileInfo(fileURL).absolutePath(), now);
    }
}

void NativeSignupDraftStore::pruneArchived(const QString &folder, const QDateTime &now)
{
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList({archivedPrefix() + QStringLiteral("*.json"), setAsidePrefix() + QStringLiteral("*.json")},
                          QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QDateTime written = entry.lastModified();
        if (written.isValid() && written.msecsTo(now) >= NativeSignupDraft::kMaxAgeSeconds * 1000) {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

void NativeSignupDraftStore::wipeFolder()
{
    const QString folder = QFileInfo(defaultFileURL()).absolutePath();
    QDir dir(folder);
    if (dir.exists() && !dir.removeRecursively()) {
        throw std::runtime_error("The sign-up folder could not be deleted.");
    }
}

NativeSignupDraftStoreV2 NativeSignupDraftStoreV2::standard()
{
    return {QFileInfo(NativeSignupDraftStore::defaultFileURL()).absolutePath() + QStringLiteral("/draft-v2.json")};
}

bool NativeSignupDraftStoreV2::exists() const
{
    return QFileInfo::exists(fileURL);
}

std::optional<NativeSignupDraftV2> NativeSignupDraftStoreV2::load(const QDateTime &now) const
{
    if (!QFileInfo::exists(fileURL)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> data = readBounded(fileURL);
    std::optional<NativeSignupDraftV2> draft;
    if (data) {
        try {
            draft = NativeSignupDraftV2::decode(*data);
        } catch (const DecodeError &) {
            draft.reset();
        }
    }
    if (draft && draft->isValid(now)) {
        return draft;
    }
    // Refused for what it holds, it would be refused at every attempt: put aside, a new
    // sign-up starts.
    moveAside(fileURL, setAsidePrefix());
    return std::nullopt;
}

void NativeSignupDraftStoreV2::save(const NativeSignupDraftV2 &draft, const QDateTime &now) const
{
    NativeSignupDraftV2 copy = draft;
    copy.updatedAt = now;
    if (!copy.isValid(now)) {
        throw NativeSignupDraftError();
    }
    writeDraft(fileURL, copy.encode(), now);
}

void NativeSignupDraftStoreV2::remove() const
{
    removeFileIfPresent(fileURL);
}

void NativeSignupDraftStoreV2::archiveSignedOut(const QDateTime &now) const
{
    if (moveAside(fileURL, archivedPrefix())) {
        NativeSignupDraftStore::pruneArchived(QFileInfo(fileURL).absolutePath(), now);
    }
}

} // namespace quillary
