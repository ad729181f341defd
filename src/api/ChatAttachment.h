#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// The largest file the chat takes, in bytes; the service refuses anything bigger.
inline constexpr qint64 kMaxChatAttachmentBytes = 20 * 1024 * 1024;

// A file attached to the chat. Only id, name and kind can make it fail to decode.
struct ChatAttachment {
    QString id;
    // The file name the user attached.
    QString name;
    QString kind;
    // The service's processing state; "ready" when missing or unreadable.
    QString status = QStringLiteral("ready");
    // The library item made from the attachment; absent when missing or unreadable.
    std::optional<QString> savedItemId;
    // Known only to the app (the folder it was saved into); never read from the wire.
    std::optional<QString> savedFolderName;

    static ChatAttachment fromJson(const QJsonObject &object);
    static QList<ChatAttachment> listFromJson(const QJsonArray &array,
                                              const QString &field = QStringLiteral("attachments"));

    bool operator==(const ChatAttachment &) const = default;
};

size_t qHash(const ChatAttachment &attachment, size_t seed = 0);

} // namespace quillary
