/*
 * Creates folders and files with owner-only modes and swaps new contents into place whole.
 * Functions that may create a file first run makePrivateDir on its parent and give up if that
 * fails. Both replacing functions fill a temporary file beside the target and rename it over,
 * differing in whether the bytes are synced first.
 */
#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillary::PrivateFile {

namespace {
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerDir = kOwnerFile | QFileDevice::ExeOwner;
} // namespace

bool makePrivateDir(const QString &dir)
{
    if (dir.isEmpty()) {
        return false;
    }
    // Each missing folder is made on its own with mode 0700 (mkdir applies the umask, which
    // only narrows further), so none is ever open to others, not even for a moment.
    const QString path = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    // With only /a present, /a/b/c gives the list /a/b, /a/b/c: prepending on the way up puts
    // parents before children, the order mkdir needs.
    QStringList missing;
    QString existing = path;
    while (!QFileInfo(existing).exists()) {
        missing.prepend(existing);
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing) {
            return false;
        }
        existing = parent;
    }
    if (!QFileInfo(existing).isDir()) {
        return false;
    }
    for (const QString &folder : std::as_const(missing)) {
        // EEXIST is accepted because another process may have made the folder since the walk; the
        // closing isDir check still rejects a plain file of that name.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return QFileInfo(path).isDir();
}

bool makeOwnDir(const QString &dir)
{
    return makePrivateDir(dir) && QFile::setPermissions(dir, kOwnerDir);
}

bool restrictToOwner(const QString &path)
{
    return QFileInfo::exists(path) && QFile::setPermissions(path, kOwnerFile);
}

bool createOrRestrict(const QString &path)
{
    if (!makePrivateDir(QFileInfo(path).absolutePath())) {
        return false;
    }
    // O_EXCL lets the kernel tell new from existing in one step, so an existing file is not opened
    // or emptied here, only narrowed below.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST && restrictToOwner(path);
}

WriteResult replaceUnsynced(const QString &path, QByteArrayView data)
{
    if (!makePrivateDir(QFileInfo(path).absolutePath())) {
        return {false, QStringLiteral("cannot create the folder")};
    }
    // Made 0600 by QTemporaryFile before the first byte.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        return {false, file.errorString()};
    }
    // write() may only fill Qt's buffer, so a full disk can first show at flush().
    if (file.write(data.data(), data.size()) != data.size() || !file.flush()) {
        return {false, file.errorString()};
    }
    file.close();
    // QFile::rename refuses a target that exists; rename(2) replaces it in one step.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        return {false, QString::fromLocal8Bit(std::strerror(errno))};
    }
    file.setAutoRemove(false);
    return {true, {}};
}

WriteResult writeAtomically(const QString &path, QByteArrayView data)
{
    if (!makePrivateDir(QFileInfo(path).absolutePath())) {
        return {false, QStringLiteral("cannot create the folder")};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {false, file.errorString()};
    }
    // Narrowed before any byte is written, so the data is never readable by others.
    if (!file.setPermissions(kOwnerFile)) {
        file.cancelWriting();
        return {false, QStringLiteral("cannot restrict the file to its owner")};
    }
    if (file.write(data.data(), data.size()) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return {false, error};
    }
    // Errors held back by buffering surface here, and path is replaced only if there were none.
    if (!file.commit()) {
        return {false, file.errorString()};
    }
    return {true, {}};
}

} // namespace quillary::PrivateFile
