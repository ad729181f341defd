#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>

namespace quillary::dev {

// One signed storage location: what its PUT must carry.
struct DevUploadSignature {
    QString accountId;
    QString path;
    QString mime;
    qint64 size = 0;
};

// Bytes that arrived at a signed location.
struct DevStoredObject {
    QString accountId;
    QString mime;
    QByteArray bytes;
};

// A live recording session from its start to its discard or save.
struct DevLiveSession {
    QString accountId;
    // "admitted", "discarded" or "saved".
    QString state = QStringLiteral("admitted");
    // The storage path signed for its audio, once asked for.
    std::optional<QString> audioPath;
    // The item its save made.
    std::optional<QString> itemId;
};

// Uploads and live recordings. Kept in memory only: stored bytes can be large, and a restarted
// service simply has none.
struct DevUploadState {
    // By the random token in the signed URL.
    std::map<QString, DevUploadSignature> signatures;
    // By storage path.
    std::map<QString, DevStoredObject> objects;
    // By "<account id> <session id>".
    std::map<QString, DevLiveSession> liveSessions;

    // Signs a location for path and returns its token.
    QString sign(const QString &accountId, const QString &path, const QString &mime, qint64 size);
    // The object stored at path for that account, or null.
    const DevStoredObject *storedObject(const QString &accountId, const QString &path) const;

    // A signed media location: the query that lets whoever holds it read one account's item
    // until `expiresAt` (seconds since the epoch), and the check of such a query. The key is
    // made per process, so a restart ends every location handed out before it.
    QString mediaSignature(const QString &accountId, const QString &itemId, qint64 expiresAt);
    bool checkMediaSignature(const QString &accountId, const QString &itemId, qint64 expiresAt, const QString &signature);
    // Everything an account stored or had signed.
    void removeAccount(const QString &accountId);

private:
    QByteArray m_mediaKey;
};

// The signed URL of a token: the service's own storage route, on loopback.
QUrl signedUploadUrl(const QUrl &baseUrl, const QString &token);

} // namespace quillary::dev
