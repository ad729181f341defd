#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One entry of the chat's conversation list. A conversation without a title has not been
// named yet.
struct Conversation {
    QString id;
    std::optional<QString> title;
    // An ISO 8601 time string, read on demand with LibraryItem::parsedDate.
    QString updatedAt;
    std::optional<QString> snippet;

    static Conversation fromJson(const QJsonObject &object);
    static QList<Conversation> listFromJson(const QJsonArray &array,
                                            const QString &field = QStringLiteral("conversations"));

    bool operator==(const Conversation &) const = default;
};

size_t qHash(const Conversation &conversation, size_t seed = 0);

} // namespace quillary
