#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

namespace quillary {

// One write waiting in the offline queue (OpQueue::Op).
struct QueuedOp {
    using Payload = QMap<QString, QString>;

    // Order and raw names are those written to the file.
    enum class Kind {
        pin,
        deleteItem,
        moveFolder,
        saveUrl,
        saveText,
        editOutput,
        editNote,
        editTitle,
        createItemNote,
        createNote,
        uploadVoice,
        uploadFile,
    };

    Kind kind = Kind::pin;
    // A newer operation with the same key replaces the older one; absent for saved links.
    std::optional<QString> key;
    // Every value is a string; flags are "1" or "0".
    Payload payload;
    QDateTime createdAt;
    // Counted failed sends; absent until the first one.
    std::optional<int> failures;
    // The refusal code that keeps the operation from being sent.
    std::optional<QString> blocked;

    static QString kindName(Kind kind);
    static std::optional<Kind> kindFromName(const QString &name);
    // A new stable id for a payload (a creation's client id, a delete's operation id, a staged
    // file's name): a lower-case UUID.
    static QString newStableId();

    // Same key (or both absent), same createdAt, same payload; kind, failures and blocked
    // are not compared.
    static bool sameOp(const QueuedOp &a, const QueuedOp &b);
    // "noteId" for editNote and createNote, none for links, texts and uploads, else "itemId".
    std::optional<QString> targetItemId() const;
    // Pins, folder moves, saved links and texts, uploads: out of the queue while sent.
    bool isTakenOutForSending() const;
    // The id keys this operation's request needs, all present and non-empty. An operation
    // that fails this is blocked without a request (it would address a collection path).
    bool hasRequiredIds() const;
    // Edits that a later write under their key replaces; links, texts and uploads are not.
    bool isReplaceable() const;
    // A payload flag: true only when the value is exactly "1".
    bool flag(const QString &name) const { return payload.value(name) == QLatin1String("1"); }

    bool operator==(const QueuedOp &) const = default;
};

} // namespace quillary
