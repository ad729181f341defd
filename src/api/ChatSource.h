#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One numbered library source of a chat answer, in stored messages and in the live stream.
struct ChatSource {
    // The number under which the answer cites the source; the record's identity.
    qint64 index = 0;
    QString title;
    // The LibraryItem the source stands for.
    QString userItemId;
    std::optional<QString> kind;

    static ChatSource fromJson(const QJsonObject &object);
    static QList<ChatSource> listFromJson(const QJsonArray &array, const QString &field = QStringLiteral("sources"));

    bool operator==(const ChatSource &) const = default;
};

size_t qHash(const ChatSource &source, size_t seed = 0);

} // namespace quillary
