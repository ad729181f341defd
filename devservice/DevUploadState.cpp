#include "DevUploadState.h"

#include <QRandomGenerator>

namespace quillary::dev {

QString DevUploadState::sign(const QString &accountId, const QString &path, const QString &mime, qint64 size)
{
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QString token = QString::fromLatin1(random.toHex());
    signatures[token] = DevUploadSignature{accountId, path, mime, size};
    return token;
}

const DevStoredObject *DevUploadState::storedObject(const QString &accountId, const QString &path) const
{
    const auto found = objects.find(path);
    if (found == objects.end() || found->second.accountId != accountId) {
        return nullptr;
    }
    return &found->second;
}

QUrl signedUploadUrl(const QUrl &baseUrl, const QString &token)
{
    return QUrl(baseUrl.toString() + QStringLiteral("/storage/uploads/") + token);
}

} // namespace quillary::dev
