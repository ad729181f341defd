#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One document of an item: its generated summary (kind "summary") or a note (kind "note").
struct ItemNote {
    QString id;
    std::optional<QString> title;
    // The body in the app's Markdown dialect.
    std::optional<QString> contentMd;
    std::optional<QString> kind;
    std::optional<QString> createdAt;
    std::optional<QString> editedAt;
    std::optional<QString> tldr;
    // The service's revision of the document, which the saves build on.
    std::optional<qint64> revision;

    static ItemNote fromJson(const QJsonObject &object);
    static QList<ItemNote> listFromJson(const QJsonArray &array, const QString &field = QStringLiteral("outputs"));

    bool operator==(const ItemNote &) const = default;
};

size_t qHash(const ItemNote &note, size_t seed = 0);

} // namespace quillary
