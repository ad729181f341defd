#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One folder of the user's library. Folders nest to any depth through parentId; a folder
// without one is at the top level.
struct Folder {
    QString id;
    QString name;
    std::optional<QString> parentId;
    qint64 itemCount = 0;

    static Folder fromJson(const QJsonObject &object);
    static QList<Folder> listFromJson(const QJsonArray &array, const QString &field = QStringLiteral("folders"));

    bool operator==(const Folder &) const = default;
};

size_t qHash(const Folder &folder, size_t seed = 0);

// The folder list answer. Only decoded.
struct FoldersResponse {
    QList<Folder> folders;
    qint64 totalItems = 0;

    // One malformed folder fails the whole list.
    static FoldersResponse fromJson(const QJsonObject &object);
};

} // namespace quillary
