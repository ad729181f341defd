/*
 * Decodes stored chat messages by two routes. listFromBody first tries listFromBodyBytes, which
 * fills the messages in one pass over the raw bytes; if that meets a shape it does not take, it
 * gives none, and the body is parsed and decoded again through fromJson. The byte route may refuse
 * a body but should not answer differently from the parsed one, so a change to the fields or to
 * their leniency belongs in both. Malformed sources, citations or attachment ids leave a message
 * without them, while a bad id, role or content fails the decode.
 */
#include "StoredChatMessage.h"

#include "api/RecordSupport.h"
#include "platform/JsonByteReader.h"
#include "platform/JsonReader.h"

namespace quillary {

namespace {

// Collects everything a "sources" value can hold before the message is touched. A decode that
// throws halfway discards it all, so a message never keeps its kb list when the web list beside it
// was malformed.
struct MessageSources {
    QList<ChatSource> kb;
    QList<ChatWebSource> web;
    std::optional<QString> registerWord;
    std::optional<QString> researchId;
    QSet<qint64> webCited;
};

// The object form; throws DecodeError when any present member has the wrong shape.
MessageSources sourcesFromObject(const QJsonObject &object)
{
    const JsonReader r(object);
    MessageSources sources;
    if (const auto kb = r.optArray(QStringLiteral("kb"))) {
        sources.kb = ChatSource::listFromJson(*kb, QStringLiteral("sources.kb"));
    }
    if (const auto web = r.optArray(QStringLiteral("web"))) {
        sources.web = ChatWebSource::listFromJson(*web, QStringLiteral("sources.web"));
    }
    sources.registerWord = r.optString(QStringLiteral("register"));
    sources.researchId = r.optString(QStringLiteral("researchId"));
    if (const auto cited = r.optArray(QStringLiteral("webCited"))) {
        for (const QJsonValue &value : *cited) {
            const auto number = integralNumber(value);
            if (!number) {
                JsonReader::fail(QStringLiteral("sources.webCited"), "not a list of integers");
            }
            // A set, so repeated numbers collapse: [2, 2, 5] gives 2 and 5.
            sources.webCited.insert(*number);
        }
    }
    return sources;
}

std::optional<MessageSources> readSources(const QJsonValue &value)
{
    if (value.isArray()) {
        try {
            MessageSources sources;
            // The list form carries library sources only; the other members keep their empty
            // defaults.
            sources.kb = ChatSource::listFromJson(value.toArray(), QStringLiteral("sources"));
            return sources;
        } catch (const DecodeError &) {
            // Not the list form; the object form below cannot match an array either.
        }
    }
    if (value.isObject()) {
        try {
            // One wrong member gives up the whole object, not just that member. The error stops
            // here, so the message itself still decodes.
            return sourcesFromObject(value.toObject());
        } catch (const DecodeError &) {
        }
    }
    return std::nullopt;
}

// All document_index values, or none when the list or any element is malformed.
QSet<qint64> readCitations(const QJsonValue &value)
{
    if (!value.isArray()) {
        return {};
    }
    QSet<qint64> indices;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject()) {
            return {};
        }
        const auto index = JsonReader(element.toObject()).lenientInt(QStringLiteral("documentIndex"));
        if (!index) {
            return {};
        }
        indices.insert(*index);
    }
    return indices;
}

// All or nothing: ["a", 5, "b"] gives an empty list rather than "a" and "b", so a caller never
// sees a list with silent gaps.
QList<QString> readStrings(const QJsonValue &value)
{
    if (!value.isArray()) {
        return {};
    }
    QList<QString> strings;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString()) {
            return {};
        }
        strings.append(element.toString());
    }
    return strings;
}

} // namespace

StoredChatMessage StoredChatMessage::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    StoredChatMessage message;
    message.id = r.requireString(QStringLiteral("id"));
    message.role = r.requireString(QStringLiteral("role"));
    message.content = r.requireString(QStringLiteral("content"));
    // Decode errors were already absorbed in readSources, so without a value the message keeps its
    // default, empty members.
    if (auto sources = readSources(r.value(QStringLiteral("sources")))) {
        message.kbSources = std::move(sources->kb);
        message.webSources = std::move(sources->web);
        message.register_ = std::move(sources->registerWord);
        message.researchId = std::move(sources->researchId);
        message.webCited = std::move(sources->webCited);
    }
    message.citedIndices = readCitations(r.value(QStringLiteral("citations")));
    message.attachmentIds = readStrings(r.value(QStringLiteral("attachmentIds")));
    return message;
}

QList<StoredChatMessage> StoredChatMessage::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<StoredChatMessage>(array, field, &StoredChatMessage::fromJson);
}

namespace {

// The messages read straight from the bytes. Each reader takes the shape the parsed decode
// above reads without a doubt; any other shape fails the reader, and the body goes to it.

// Which of the wanted fields a key names (by the record key rule), or -1 for any other key.
// A field named twice in one object fails the reader: which spelling the parser keeps is its
// own to say.
int wantedField(JsonByteReader &r, QByteArrayView key, std::initializer_list<QLatin1StringView> fields, unsigned &seen)
{
    // The position in fields is both the number returned and the bit set in seen. The order of
    // names in a call must therefore match the caller's case labels and its mask of required bits.
    // For {"id", "role", "content"}, the key "content" returns 2 and sets 0b100; a second
    // "content" finds that bit set and fails.
    int index = 0;
    for (const QLatin1StringView field : fields) {
        if (JsonByteReader::keyReadsAs(key, field)) {
            if (seen & (1u << index)) {
                r.fail();
                return -1;
            }
            seen |= 1u << index;
            return index;
        }
        ++index;
    }
    return -1;
}

// An optional string: null gives none.
bool readOptString(JsonByteReader &r, std::optional<QString> &out)
{
    if (r.takeNull()) {
        out.reset();
        return true;
    }
    QString text;
    if (!r.readString(text)) {
        return r.fail();
    }
    out = std::move(text);
    return true;
}

// A lenient string: anything but a string gives none.
bool readLenientString(JsonByteReader &r, std::optional<QString> &out)
{
    // The kind is looked at before anything is consumed, so a value of another kind can still be
    // skipped whole. The result of the skip is passed on, because broken JSON must fail even where
    // the type is free.
    if (r.peek() != JsonByteReader::Kind::String) {
        out.reset();
        return r.skipValue();
    }
    QString text;
    if (!r.readString(text)) {
        return false;
    }
    out = std::move(text);
    return true;
}

// The results of the readers in the switch are ignored on purpose: the reader remembers a failure,
// and the check after the loop picks it up. An object with just index and title ends with seen at
// 0b011, lacks the bit of userItemId and fails.
bool readChatSourceBytes(JsonByteReader &r, ChatSource &source)
{
    if (!r.enterObject()) {
        return false;
    }
    unsigned seen = 0;
    QByteArrayView key;
    while (r.nextKey(key)) {
        switch (wantedField(r, key, {QLatin1StringView("index"), QLatin1StringView("title"), QLatin1StringView("userItemId"),
                                     QLatin1StringView("kind")},
                            seen)) {
        case 0: r.readInt(source.index); break;
        case 1: r.readString(source.title); break;
        case 2: r.readString(source.userItemId); break;
        case 3: readOptString(r, source.kind); break;
        default: r.skipValue(); break;
        }
    }
    // index, title and userItemId are required.
    return !r.failed() && ((seen & 0b111) == 0b111 || r.fail());
}

bool readChatSourcesBytes(JsonByteReader &r, QList<ChatSource> &sources)
{
    if (!r.enterArray()) {
        return false;
    }
    while (r.nextElement()) {
        // The source is appended before it is read, so a failure leaves a half-filled entry at the
        // end of the list. Callers must drop the list once the reader has failed.
        if (!readChatSourceBytes(r, sources.emplaceBack())) {
            return false;
        }
    }
    return !r.failed();
}

bool readWebSourceBytes(JsonByteReader &r, ChatWebSource &source)
{
    if (!r.enterObject()) {
        return false;
    }
    unsigned seen = 0;
    // Kept apart until the loop ends, because the fallback for a missing title is the url, and the
    // url may come later in the object.
    std::optional<QString> title;
    QByteArrayView key;
    while (r.nextKey(key)) {
        switch (wantedField(r, key, {QLatin1StringView("url"), QLatin1StringView("title"), QLatin1StringView("domain"),
                                     QLatin1StringView("kind"), QLatin1StringView("description"), QLatin1StringView("publishedAt"),
                                     QLatin1StringView("image"), QLatin1StringView("savedItemId")},
                            seen)) {
        case 0: r.readString(source.url); break;
        case 1: readLenientString(r, title); break;
        case 2: readLenientString(r, source.domain); break;
        case 3: readLenientString(r, source.kind); break;
        case 4: readLenientString(r, source.description); break;
        case 5: readLenientString(r, source.publishedAt); break;
        case 6: readLenientString(r, source.image); break;
        case 7: readLenientString(r, source.savedItemId); break;
        default: r.skipValue(); break;
        }
    }
    // Bit 0 belongs to url, the only required member.
    if (r.failed() || !(seen & 1u)) {
        return r.fail();
    }
    // Only a missing, null or non-string title falls back to the url; an empty string counts as a
    // title and is kept.
    source.title = title ? std::move(*title) : source.url;
    return true;
}

bool readIntsBytes(JsonByteReader &r, QSet<qint64> &numbers)
{
    if (!r.enterArray()) {
        return false;
    }
    while (r.nextElement()) {
        qint64 n = 0;
        // A value that is not an integer fails the reader instead of being skipped. The parsed
        // decode drops all sources of such a message, and this pass has already written some of
        // them.
        if (!r.readInt(n)) {
            return false;
        }
        numbers.insert(n);
    }
    return !r.failed();
}

bool readSourcesObjectBytes(JsonByteReader &r, StoredChatMessage &message)
{
    // The result needs no check, since readSourcesBytes has already seen that an object starts
    // here.
    r.enterObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (r.nextKey(key)) {
        const int field = wantedField(r, key, {QLatin1StringView("kb"), QLatin1StringView("web"), QLatin1StringView("register"),
                                               QLatin1StringView("researchId"), QLatin1StringView("webCited")},
                                      seen);
        // For kb, web and webCited a null counts as absent and is consumed here, before the switch
        // expects an array. Fields 2 and 3 are left out because readOptString takes the null
        // itself. Any other value stays unread for the switch.
        if (field >= 0 && field != 2 && field != 3 && r.takeNull()) {
            continue;
        }
        switch (field) {
        case 0: readChatSourcesBytes(r, message.kbSources); break;
        case 1:
            // Stops at the first bad source; the failure stays in the reader and is returned after
            // the outer loop.
            if (r.enterArray()) {
                while (r.nextElement() && readWebSourceBytes(r, message.webSources.emplaceBack())) {
                }
            }
            break;
        case 2: readOptString(r, message.register_); break;
        case 3: readOptString(r, message.researchId); break;
        case 4: readIntsBytes(r, message.webCited); break;
        default: r.skipValue(); break;
        }
    }
    return !r.failed();
}

// The "sources" value: the list form, the object form, null; any other kind gives none, as
// in the parsed decode.
bool readSourcesBytes(JsonByteReader &r, StoredChatMessage &message)
{
    switch (r.peek()) {
    // A malformed array or object fails the reader instead of giving no sources, which leaves that
    // decision to the parsed decode.
    case JsonByteReader::Kind::Array: return readChatSourcesBytes(r, message.kbSources);
    case JsonByteReader::Kind::Object: return readSourcesObjectBytes(r, message);
    default: return r.skipValue();
    }
}

// The "citations" value: a list of objects with a document index; any other kind gives none.
bool readCitationsBytes(JsonByteReader &r, QSet<qint64> &indices)
{
    if (r.peek() != JsonByteReader::Kind::Array) {
        return r.skipValue();
    }
    r.enterArray();
    while (r.nextElement()) {
        if (!r.enterObject()) {
            return false;
        }
        unsigned seen = 0;
        QByteArrayView key;
        while (r.nextKey(key)) {
            // -1 also comes back for a repeated key, but then the reader has already failed and
            // the message is given up.
            if (wantedField(r, key, {QLatin1StringView("documentIndex")}, seen) == 0) {
                qint64 index = 0;
                if (r.readInt(index)) {
                    indices.insert(index);
                }
            } else {
                r.skipValue();
            }
        }
        // An element without the index cannot simply be passed over. For [{"documentIndex": 1},
        // {}] the parsed decode gives no citations at all, while going on here would keep 1.
        if (!r.failed() && seen == 0) {
            return r.fail();
        }
    }
    return !r.failed();
}

// The "attachment_ids" value: a list of strings; any other kind gives none.
bool readStringsBytes(JsonByteReader &r, QList<QString> &strings)
{
    if (r.peek() != JsonByteReader::Kind::Array) {
        return r.skipValue();
    }
    r.enterArray();
    // nextElement is tested first, so an entry is appended only when there is an element to read,
    // and an empty array leaves the list empty. An element that is not a string fails the reader.
    while (r.nextElement() && r.readString(strings.emplaceBack())) {
    }
    return !r.failed();
}

// The first three names are required and own the mask 0b111; sources, citations and attachmentIds
// use bits 3 to 5 and may be absent. A message with id, role and sources ends at 0b1011, misses
// the content bit and fails.
bool readMessageBytes(JsonByteReader &r, StoredChatMessage &message)
{
    if (!r.enterObject()) {
        return false;
    }
    unsigned seen = 0;
    QByteArrayView key;
    while (r.nextKey(key)) {
        switch (wantedField(r, key, {QLatin1StringView("id"), QLatin1StringView("role"), QLatin1StringView("content"),
                                     QLatin1StringView("sources"), QLatin1StringView("citations"), QLatin1StringView("attachmentIds")},
                            seen)) {
        case 0: r.readString(message.id); break;
        case 1: r.readString(message.role, {QStringLiteral("user"), QStringLiteral("assistant")}); break;
        case 2: r.readString(message.content); break;
        // Writes straight into the message, without the temporary that the parsed decode uses, so
        // a failure can leave it partly filled. That is acceptable only because a failed reader
        // discards the whole list.
        case 3: readSourcesBytes(r, message); break;
        case 4: readCitationsBytes(r, message.citedIndices); break;
        case 5: readStringsBytes(r, message.attachmentIds); break;
        default: r.skipValue(); break;
        }
    }
    return !r.failed() && ((seen & 0b111) == 0b111 || r.fail());
}

} // namespace

// Looks for "messages" at the top level and skips the other keys. It reports trouble by returning
// none and gives no reason, because the caller still has the parsed route to try.
std::optional<QList<StoredChatMessage>> StoredChatMessage::listFromBodyBytes(QByteArrayView body)
{
    JsonByteReader r(body);
    QList<StoredChatMessage> messages;
    bool found = false;
    r.enterObject();
    QByteArrayView key;
    while (r.nextKey(key)) {
        if (!JsonByteReader::keyReadsAs(key, QLatin1StringView("messages"))) {
            r.skipValue();
            continue;
        }
        // A second "messages" key is refused for the same reason as a repeated field: which of the
        // two the parser keeps is not decided here.
        if (found) {
            r.fail();
            break;
        }
        found = true;
        r.enterArray();
        while (r.nextElement() && readMessageBytes(r, messages.emplaceBack())) {
        }
    }
    // No other check of the reader follows the loop, so atEnd has to be false after a failure as
    // well as when text is left over. An empty messages array is a valid answer and gives an empty
    // list, not none.
    if (!found || !r.atEnd()) {
        return std::nullopt;
    }
    return messages;
}

QList<StoredChatMessage> StoredChatMessage::listFromBody(const QByteArray &body)
{
    if (std::optional<QList<StoredChatMessage>> messages = listFromBodyBytes(body)) {
        return std::move(*messages);
    }
    // Starts again from the original bytes and keeps nothing of the first attempt. Errors in the
    // body reach the caller only from here, as the byte route has no way to describe them.
    return listFromJson(JsonReader(parseJsonObject(body)).requireArray(QStringLiteral("messages")));
}

} // namespace quillary
