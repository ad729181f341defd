#include "app/model/NativeSignupDraftStore.h"

#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <stdexcept>

namespace quillary {
namespace {

void removeFile(const QString &path)
{
    QFile file(path);
    if (file.exists() && !file.remove()) {
        throw std::runtime_error("The sign-up draft could not be deleted: " + file.errorString().toStdString());
    }
}

void archiveFile(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        return;
    }
    const QString archived = QFileInfo(path).absolutePath() + QStringLiteral("/signed-out-")
                             + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
    if (!file.rename(archived)) {
        throw std::runtime_error("The sign-up draft could not be put aside: " + file.errorString().toStdString());
    }
    // A draft written by an older version may be open to others; the archive is the user's alone.
    PrivateFile::restrictToOwner(archived);
}

} // namespace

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

void NativeSignupDraftStore::remove() const
{
    removeFile(fileURL);
}

void NativeSignupDraftStore::archiveSignedOut() const
{
    archiveFile(fileURL);
}

NativeSignupDraftStoreV2 NativeSignupDraftStoreV2::standard()
{
    return {QFileInfo(NativeSignupDraftStore::defaultFileURL()).absolutePath() + QStringLiteral("/draft-v2.json")};
}

bool NativeSignupDraftStoreV2::exists() const
{
    return QFileInfo::exists(fileURL);
}

void NativeSignupDraftStoreV2::remove() const
{
    removeFile(fileURL);
}

void NativeSignupDraftStoreV2::archiveSignedOut() const
{
    archiveFile(fileURL);
}

} // namespace quillary
