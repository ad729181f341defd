#pragma once

#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "api/TranscriptBlock.h"

#include <QByteArray>
#include <QByteArrayView>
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
    // One element of "items", decoded as fromJson decodes it.
    static Item itemFromJson(const QJsonObject &object);
};

// Reads an items answer as it arrives: each element of its "items" is decoded alone as soon
// as it is whole and its text dropped, so that the answer is never held whole, whatever the
// length of its page; the rest of it (the id lists) is kept and decoded at its end. As strict
// as SyncItemsResponse::fromJson, except that the items before a bad element or a cut have
// already been handed out. One thread at a time.
class SyncItemsReader {
public:
    // Takes the next bytes of the answer; the items they completed, in order. Throws
    // DecodeError.
    QList<SyncItemsResponse::Item> take(QByteArrayView bytes);
    // Once every byte was taken: the answer's deferred and missing ids (and, in items, any
    // item not handed out by take). Throws DecodeError when the answer is cut short or is not
    // a well-formed answer.
    SyncItemsResponse finish();

private:
    void takeStructural(char c, QList<SyncItemsResponse::Item> &items);
    void completeElement(QList<SyncItemsResponse::Item> &items);

    enum class Where { before, inside, after };
    Where m_where = Where::before;
    // 1 inside the answer's object, 2 inside its items list, more within an element.
    int m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    // A name of the answer's object is expected next (after its opening brace or a comma).
    bool m_expectName = false;
    bool m_inName = false;
    QByteArray m_name;
    // The value after the name "items" is next.
    bool m_itemsNext = false;
    bool m_inItems = false;
    bool m_inElement = false;
    QByteArray m_element;
    // The answer without the elements of its items list.
    QByteArray m_rest;
};

} // namespace quillary
