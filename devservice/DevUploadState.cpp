/*
 * Issues random tokens for uploads and keyed signatures for reading media, and finds or removes
 * what an account holds in memory. sign() files an entry under a new token, while mediaSignature()
 * stores nothing per location: the same call computes the signature for handing out and for
 * checking.
 */
#include "DevUploadState.h"

#include "DevSignupState.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace quillary::dev {

QString DevUploadState::sign(const QString &accountId, const QString &path, const QString &mime, qint64 size)
{
    // generate() fills all 24 bytes, so they need no initial value; the token is 48 hex
    // characters.
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QString token = QString::fromLatin1(random.toHex());
    signatures[token] = DevUploadSignature{accountId, path, mime, size};
    return token;
}

const DevStoredObject *DevUploadState::storedObject(const QString &accountId, const QString &path) const
{
    // Another account's object gives the same null as a missing one. The pointer leads into the
    // map and ends with its entry.
    const auto found = objects.find(path);
    if (found == objects.end() || found->second.accountId != accountId) {
        return nullptr;
    }
    return &found->second;
}

QString DevUploadState::mediaSignature(const QString &accountId, const QString &itemId, qint64 expiresAt)
{
    if (m_mediaKey.isEmpty()) {
        m_mediaKey.resize(32);
        QRandomGenerator::system()->generate(m_mediaKey.begin(), m_mediaKey.end());
    }
    // The line breaks keep the fields apart: without them, account "a1" with item "2" and account
    // "a" with item "12" would sign the same text.
    const QByteArray message = accountId.toUtf8() + '\n' + itemId.toUtf8() + '\n' + QByteArray::number(expiresAt);
    return QString::fromLatin1(QMessageAuthenticationCode::hash(message, m_mediaKey, QCryptographicHash::Sha256).toHex());
}

bool DevUploadState::checkMediaSignature(const QString &accountId, const QString &itemId, qint64 expiresAt, const QString &signature)
{
    // Without a key nothing was signed in this process, and a check must not create one. expiresAt
    // is only part of the signed text here; it is not compared with the clock.
    if (m_mediaKey.isEmpty()) {
        return false;
    }
    return DevSignupState::sameDigest(mediaSignature(accountId, itemId, expiresAt).toLatin1(), signature.toLatin1());
}

void DevUploadState::removeAccount(const QString &accountId)
{
    std::erase_if(signatures, [&](const auto &entry) { return entry.second.accountId == accountId; });
    std::erase_if(objects, [&](const auto &entry) { return entry.second.accountId == accountId; });
    std::erase_if(liveSessions, [&](const auto &entry) { return entry.second.accountId == accountId; });
}

QUrl signedUploadUrl(const QUrl &baseUrl, const QString &token)
{
    return QUrl(baseUrl.toString() + QStringLiteral("/storage/uploads/") + token);
}

} // namespace quillary::dev
