#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    const bool existed = QFileInfo(dir).isDir();
    if (!existed && !QDir().mkpath(dir)) {
        return false;
    }
    // Only folders we made are narrowed: a folder the user chose may be shared on purpose.
    if (!existed) {
        QFile::setPermissions(dir, kOwnerDir);
    }
    return true;
}

bool restrictToOwner(const QString &path)
{
    return QFileInfo::exists(path) && QFile::setPermissions(path, kOwnerFile);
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
    if (!file.commit()) {
        return {false, file.errorString()};
    }
    return {true, {}};
}

} // namespace quillary::PrivateFile
