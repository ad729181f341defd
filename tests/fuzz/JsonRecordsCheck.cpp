// Record decoders of the service's answers: whatever one decodes, encoded again in camel-case
// keys and again in snake-case keys, decodes to the same records.

#include "FuzzChecks.h"

#include "api/LibraryPage.h"
#include "api/StoredChatMessage.h"
#include "api/SyncPages.h"
#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>

#include <functional>

namespace quillary::fuzz {

namespace {

// "userItemId" as the service spells it: "user_item_id".
QString snakeCaseKey(const QString &key)
{
    QString out;
    for (const QChar c : key) {
        // Each ASCII capital gets its own underscore, so "contentMd" becomes "content_md" and a
        // run such as "ID" would become "_i_d". Digits and other characters pass unchanged.
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') {
            out += QLatin1Char('_');
            out += c.toLower();
        } else {
            out += c;
        }
    }
    return out;
}

// Recurses through arrays and objects and rewrites keys only. A text value such as "myNote" keeps
// its capitals, so both forms carry equal values and can be held to the same comparison.
QJsonValue withSnakeCaseKeys(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray()) {
            array.append(withSnakeCaseKeys(element));
        }
        return array;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QJsonObject snake;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // insert() replaces an entry that is already there, so an object holding both "aB" and
            // "a_b" would come out with one of them.
            snake.insert(snakeCaseKey(it.key()), withSnakeCaseKeys(it.value()));
        }
        return snake;
    }
    return value;
}

// An empty optional leaves its key out rather than writing null. The test is on the optional, not
// on its value, so a present zero or empty string is still written and has to come back as
// present.
template <typename T>
void putPresent(QJsonObject &object, const char *key, const std::optional<T> &value)
{
    if (value) {
        object.insert(QLatin1String(key), *value);
    }
}

// Keeps the order of the list, which matters because lists are compared position by position
// afterwards. An empty list gives an empty array.
template <typename T, typename Encode>
QJsonArray encodedList(const QList<T> &list, Encode encode)
{
    QJsonArray array;
    for (const T &element : list) {
        array.append(encode(element));
    }
    return array;
}

QJsonArray encodedRows(const QList<LibraryItem> &rows)
{
    return encodedList(rows, [](const LibraryItem &row) { return row.toJson(); });
}

// Used for the fault texts only; the decoders get the object itself, never this text.
QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Decodes the input (a DecodeError is a refusal, no fault), then both encodings of what it
// read, which must decode to the same value.
template <typename T>
std::optional<QString> roundTrip(const QByteArray &bytes, const std::function<T(const QJsonObject &)> &decode,
                                 const std::function<QJsonObject(const T &)> &encode,
                                 const std::function<bool(const T &, const T &)> &same)
{
    // Declared outside the try block because the decoded value is needed after it, as the
    // reference both encodings are compared with.
    std::optional<T> first;
    try {
        // Parsing and decoding share one try block, so a DecodeError from either counts as a
        // refusal. An exception of another type is not caught here and leaves the check.
        first = decode(parseJsonObject(bytes));
    } catch (const DecodeError &) {
        return std::nullopt; // refused input: the decoder's whole promise is not to crash on it
    }
    // The encoding starts from the decoded value, not from the input. Keys the decoder passed over
    // are therefore no difference: what is compared is one decoded value with another.
    const QJsonObject camel = encode(*first);
    // The snake-case form is derived from the camel-case one, so an encoder names each field once
    // and both spellings are tried. The top level is an object and stays one, so toObject() loses
    // nothing.
    for (const QJsonObject &form : {camel, withSnakeCaseKeys(camel).toObject()}) {
        try {
            // Decoding happens inside the try block because a DecodeError means something else
            // here than above: the decoder has already accepted this value, so refusing its
            // encoding is a fault.
            if (!same(*first, decode(form))) {
                return QStringLiteral("decoded differently after encoding: ") + compactJson(form);
            }
        } catch (const DecodeError &error) {
            return QStringLiteral("its own encoding is refused (%1): %2").arg(error.detail(), compactJson(form));
        }
    }
    return std::nullopt;
}

QJsonObject encodeLibraryPage(const LibraryPage &page)
{
    QJsonObject object;
    object.insert(QStringLiteral("rows"), encodedRows(page.rows));
    putPresent(object, "nextCursor", page.nextCursor);
    putPresent(object, "total", page.total);
    // A present but empty list is written as an empty array, which keeps it apart from an absent
    // one.
    if (page.pinned) {
        object.insert(QStringLiteral("pinned"), encodedRows(*page.pinned));
    }
    return object;
}

// Encoder and comparison have to name the same fields. One missing from both goes unchecked, while
// one compared but not encoded is reported as soon as an input carries it.
bool sameLibraryPage(const LibraryPage &a, const LibraryPage &b)
{
    return a.rows == b.rows && a.nextCursor == b.nextCursor && a.total == b.total && a.pinned == b.pinned;
}

QJsonObject encodeManifest(const SyncManifestPage &page)
{
    QJsonObject object;
    object.insert(QStringLiteral("items"), encodedList(page.items, [](const SyncManifestPage::Entry &entry) {
                      return QJsonObject{{QStringLiteral("id"), entry.id}, {QStringLiteral("fingerprint"), entry.fingerprint}};
                  }));
    putPresent(object, "nextAfter", page.nextAfter);
    return object;
}

bool sameManifest(const SyncManifestPage &a, const SyncManifestPage &b)
{
    return a.items == b.items && a.nextAfter == b.nextAfter;
}

// Only the id is written unconditionally, so a note decoded with nothing else becomes an object
// with that single key.
QJsonObject encodeItemNote(const ItemNote &note)
{
    QJsonObject object{{QStringLiteral("id"), note.id}};
    putPresent(object, "title", note.title);
    putPresent(object, "contentMd", note.contentMd);
    putPresent(object, "kind", note.kind);
    putPresent(object, "createdAt", note.createdAt);
    putPresent(object, "editedAt", note.editedAt);
    putPresent(object, "tldr", note.tldr);
    putPresent(object, "revision", note.revision);
    return object;
}

QJsonObject encodeSyncItem(const SyncItemsResponse::Item &item)
{
    QJsonObject object{{QStringLiteral("id"), item.id},
                       {QStringLiteral("row"), item.row.toJson()},
                       {QStringLiteral("outputs"), encodedList(item.outputs, encodeItemNote)}};
    // A source whose fields are all absent is still written, as an empty object, because a present
    // source and a missing one compare as different.
    if (item.source) {
        QJsonObject source;
        putPresent(source, "transcript", item.source->transcript);
        putPresent(source, "revision", item.source->revision);
        putPresent(source, "transcriptOmitted", item.source->transcriptOmitted);
        if (item.source->transcriptBlocks) {
            source.insert(QStringLiteral("transcriptBlocks"),
                          encodedList(*item.source->transcriptBlocks, [](const TranscriptBlock &block) { return block.toJson(); }));
        }
        object.insert(QStringLiteral("source"), source);
    }
    return object;
}

QJsonObject encodeSyncItems(const SyncItemsResponse &response)
{
    return {{QStringLiteral("items"), encodedList(response.items, encodeSyncItem)},
            {QStringLiteral("deferred"), QJsonArray::fromStringList(response.deferred)},
            {QStringLiteral("missing"), QJsonArray::fromStringList(response.missing)}};
}

bool sameSyncItems(const SyncItemsResponse &a, const SyncItemsResponse &b)
{
    // The sizes have to be compared first: the loop below indexes both lists by the positions of
    // the first.
    if (a.items.size() != b.items.size() || a.deferred != b.deferred || a.missing != b.missing) {
        return false;
    }
    for (qsizetype i = 0; i < a.items.size(); ++i) {
        const auto &x = a.items[i];
        const auto &y = b.items[i];
        if (x.id != y.id || x.row != y.row || x.outputs != y.outputs || x.source != y.source) {
            return false;
        }
    }
    return true;
}

QJsonObject encodeChatSource(const ChatSource &source)
{
    QJsonObject object{{QStringLiteral("index"), source.index},
                       {QStringLiteral("title"), source.title},
                       {QStringLiteral("userItemId"), source.userItemId}};
    putPresent(object, "kind", source.kind);
    return object;
}

QJsonObject encodeWebSource(const ChatWebSource &source)
{
    QJsonObject object{{QStringLiteral("url"), source.url}, {QStringLiteral("title"), source.title}};
    putPresent(object, "domain", source.domain);
    putPresent(object, "kind", source.kind);
    putPresent(object, "description", source.description);
    putPresent(object, "publishedAt", source.publishedAt);
    putPresent(object, "image", source.image);
    putPresent(object, "savedItemId", source.savedItemId);
    return object;
}

// A QSet has no fixed order, so the array's order may differ between runs. That does no harm, as
// the decoded numbers are compared as sets again.
QJsonArray encodedNumbers(const QSet<qint64> &numbers)
{
    QJsonArray array;
    for (const qint64 n : numbers) {
        array.append(n);
    }
    return array;
}

QJsonObject encodeChatMessage(const StoredChatMessage &message)
{
    QJsonObject object{{QStringLiteral("id"), message.id}, {QStringLiteral("role"), message.role}, {QStringLiteral("content"), message.content}};
    // Always the object form: it carries everything the list form does and more.
    QJsonObject sources{{QStringLiteral("kb"), encodedList(message.kbSources, encodeChatSource)},
                        {QStringLiteral("web"), encodedList(message.webSources, encodeWebSource)},
                        {QStringLiteral("webCited"), encodedNumbers(message.webCited)}};
    // The member ends in an underscore because "register" is a C++ keyword; the JSON key has none.
    putPresent(sources, "register", message.register_);
    putPresent(sources, "researchId", message.researchId);
    object.insert(QStringLiteral("sources"), sources);
    QJsonArray citations;
    for (const qint64 index : message.citedIndices) {
        // Each index is wrapped in an object of its own, so a cited 3 is written as
        // {"documentIndex":3}.
        citations.append(QJsonObject{{QStringLiteral("documentIndex"), index}});
    }
    object.insert(QStringLiteral("citations"), citations);
    object.insert(QStringLiteral("attachmentIds"), QJsonArray::fromStringList(message.attachmentIds));
    return object;
}

bool sameChatMessage(const StoredChatMessage &a, const StoredChatMessage &b)
{
    return a.id == b.id && a.role == b.role && a.content == b.content && a.kbSources == b.kbSources
        && a.webSources == b.webSources && a.register_ == b.register_ && a.citedIndices == b.citedIndices
        && a.attachmentIds == b.attachmentIds && a.researchId == b.researchId && a.webCited == b.webCited;
}

} // namespace

std::optional<QString> checkLibraryPage(const QByteArray &bytes)
{
    return roundTrip<LibraryPage>(bytes, &LibraryPage::fromJson, encodeLibraryPage, sameLibraryPage);
}

std::optional<QString> checkSyncPages(const QByteArray &bytes)
{
    // Both decoders get the same bytes. A refusal by the first yields no fault, so the second
    // still runs; a fault in the first ends the check.
    if (auto fault = roundTrip<SyncManifestPage>(bytes, &SyncManifestPage::fromJson, encodeManifest, sameManifest)) {
        return QStringLiteral("manifest: ") + *fault;
    }
    if (auto fault = roundTrip<SyncItemsResponse>(bytes, &SyncItemsResponse::fromJson, encodeSyncItems, sameSyncItems)) {
        return QStringLiteral("items: ") + *fault;
    }
    return std::nullopt;
}

std::optional<QString> checkChatMessages(const QByteArray &bytes)
{
    using Messages = QList<StoredChatMessage>;
    // The read straight from the bytes answers only where the parsed decode reads the same.
    if (const std::optional<Messages> straight = StoredChatMessage::listFromBodyBytes(bytes)) {
        // Once the straight read has answered, a DecodeError from the parsed decode is a fault.
        // When the straight read gives nothing, this block is skipped and the round trip below
        // still tests the input.
        try {
            const Messages parsed = StoredChatMessage::listFromJson(JsonReader(parseJsonObject(bytes)).requireArray(QStringLiteral("messages")));
            if (parsed != *straight) {
                return QStringLiteral("read from the bytes otherwise than from the parsed object: ") + printable(bytes.left(200));
            }
        } catch (const DecodeError &) {
            return QStringLiteral("read from the bytes a body the parsed decode refuses: ") + printable(bytes.left(200));
        }
    }
    const auto decode = [](const QJsonObject &object) {
        return StoredChatMessage::listFromJson(JsonReader(object).requireArray(QStringLiteral("messages")));
    };
    const auto encode = [](const Messages &messages) {
        return QJsonObject{{QStringLiteral("messages"), encodedList(messages, encodeChatMessage)}};
    };
    const auto same = [](const Messages &a, const Messages &b) {
        // With both end iterators given, std::equal also answers false for lists of different
        // length, so a dropped or added message is noticed.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameChatMessage);
    };
    // The round trip exercises the parsed decode only; the straight read takes no part in it.
    return roundTrip<Messages>(bytes, decode, encode, same);
}

} // namespace quillary::fuzz
