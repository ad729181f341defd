#pragma once

#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "api/TranscriptBlock.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillary {

// One page of the sync manifest: every library item with a fingerprint of its state.
struct SyncManifestPage {
    struct Entry {
        QString id;
        // Opaque: compared with the stored one, never looked into.
        QString fingerprint;
        bool operator==(const Entry &) const = default;
    };
    QList<Entry> items;
    std::optional<QString> nextAfter;

    static SyncManifestPage fromJson(const QJsonObject &object);
};

// The full state of a set of items. Strict: one bad element fails the whole answer.
struct SyncItemsResponse {
    struct Source {
        std::optional<QString> transcript;
        std::optional<qint64> revision;
        std::optional<bool> transcriptOmitted;
        std::optional<QList<TranscriptBlock>> transcriptBlocks;
        bool operator==(const Source &) const = default;
    };
    struct Item {
        QString id;
        LibraryItem row;
        QList<ItemNote> outputs;
        std::optional<Source> source;
    };
    QList<Item> items;
    // Ids the service will send in a later request, and ids it does not know.
    QStringList deferred;
    QStringList missing;

    static SyncItemsResponse fromJson(const QJsonObject &object);
};

} // namespace quillary
