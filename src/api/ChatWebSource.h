#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One web source of a chat answer. Decoding is forgiving except for the address: only a
// missing or malformed url fails the record (and the list that holds it).
struct ChatWebSource {
    QString url;
    // The address when the service gives no usable title.
    QString title;
    std::optional<QString> domain;
    std::optional<QString> kind;
    std::optional<QString> description;
    std::optional<QString> publishedAt;
    std::optional<QString> image;
    std::optional<QString> savedItemId;
    // Filled by the app after the source was saved; never read from the wire.
    std::optional<QString> savedFolderName;

    static ChatWebSource fromJson(const QJsonObject &object);
    static QList<ChatWebSource> listFromJson(const QJsonArray &array, const QString &field = QStringLiteral("web"));

    // The kind the source card shows: the service's kind when given, else "video",
    // "podcast", "pdf" or "article" guessed from the address.
    QString displayKind() const;

    bool operator==(const ChatWebSource &) const = default;
};

size_t qHash(const ChatWebSource &source, size_t seed = 0);

} // namespace quillary
