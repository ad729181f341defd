/*
 * Decodes the sync answers in two ways: from a parsed object, through the fromJson functions, and
 * from bytes as they arrive, through SyncItemsReader. The reader is a state machine kept between
 * calls: take copies the insides of strings itself and leaves the bytes outside them to
 * takeStructural, which sorts the text into m_element or m_rest. A finished element goes through
 * itemFromJson, which the parsed route uses too, so both read an item alike. Call take for each
 * chunk in order, then finish once to decode what m_rest holds.
 */
#include "SyncPages.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"

#include <cstring>

namespace quillary {

namespace {

SyncManifestPage::Entry entryFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.requireString(QStringLiteral("id")), reader.requireString(QStringLiteral("fingerprint"))};
}

QStringList requireStrings(const JsonReader &reader, const QString &field)
{
    QStringList strings;
    for (const QJsonValue &value : reader.requireArray(field)) {
        // QJsonValue::toString gives an empty string for a value of another type, so without this
        // check a number in the list would turn into an empty id.
        if (!value.isString()) {
            JsonReader::fail(field, "holds a value that is not a string");
        }
        strings.append(value.toString());
    }
    return strings;
}

SyncItemsResponse::Source sourceFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    SyncItemsResponse::Source source;
    source.transcript = reader.optString(QStringLiteral("transcript"));
    source.revision = reader.optInt(QStringLiteral("revision"));
    source.transcriptOmitted = reader.optBool(QStringLiteral("transcriptOmitted"));
    if (const auto blocks = reader.optArray(QStringLiteral("transcriptBlocks"))) {
        source.transcriptBlocks = TranscriptBlock::listFromJson(*blocks);
    }
    return source;
}

} // namespace

SyncItemsResponse::Item SyncItemsResponse::itemFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    SyncItemsResponse::Item item;
    item.id = reader.requireString(QStringLiteral("id"));
    item.row = LibraryItem::fromJson(reader.requireObject(QStringLiteral("row")));
    item.outputs = ItemNote::listFromJson(reader.requireArray(QStringLiteral("outputs")));
    if (const auto source = reader.optObject(QStringLiteral("source"))) {
        item.source = sourceFromJson(*source);
    }
    return item;
}

SyncManifestPage SyncManifestPage::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    SyncManifestPage page;
    page.items = records::decodeList<Entry>(reader.requireArray(QStringLiteral("items")), QStringLiteral("items"), entryFromJson);
    page.nextAfter = reader.optString(QStringLiteral("nextAfter"));
    return page;
}

SyncItemsResponse SyncItemsResponse::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    SyncItemsResponse response;
    response.items = records::decodeList<Item>(reader.requireArray(QStringLiteral("items")), QStringLiteral("items"), itemFromJson);
    response.deferred = requireStrings(reader, QStringLiteral("deferred"));
    response.missing = requireStrings(reader, QStringLiteral("missing"));
    return response;
}

} // namespace quillary

namespace quillary {

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

QList<SyncItemsResponse::Item> SyncItemsReader::take(QByteArrayView bytes)
{
    QList<SyncItemsResponse::Item> items;
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    while (at < size) {
        // Braces, brackets, commas and colons inside a string are plain text, so only bytes
        // outside strings may reach takeStructural and change the depth.
        if (!m_inString) {
            takeStructural(data[at], items);
            ++at;
            continue;
        }
        QByteArray &into = m_inElement ? m_element : m_rest;
        // The byte after a backslash is copied without being looked at, so an escaped quote does
        // not end the string. The flag is a member because a chunk may end right after the
        // backslash.
        if (m_escape) {
            m_escape = false;
            into.append(data[at]);
            if (m_inName) {
                m_name.append(data[at]);
            }
            ++at;
            continue;
        }
        // Most of an answer is the inside of long strings: taken a run at a time.
        qsizetype end = at;
        while (end < size && data[end] != '"' && data[end] != '\\') {
            ++end;
        }
        into.append(data + at, end - at);
        if (m_inName) {
            m_name.append(data + at, end - at);
        }
        if (end == size) {
            break;
        }
        into.append(data[end]);
        if (data[end] == '\\') {
            m_escape = true;
            if (m_inName) {
                m_name.append(data[end]);
            }
        } else {
            m_inString = false;
            m_inName = false;
        }
        at = end + 1;
    }
    return items;
}

void SyncItemsReader::takeStructural(char c, QList<SyncItemsResponse::Item> &items)
{
    if (m_where != Where::inside) {
        if (isJsonSpace(c)) {
            return;
        }
        if (m_where == Where::after || c != '{') {
            throw DecodeError(QStringLiteral("items answer: not one object"));
        }
        m_where = Where::inside;
        m_depth = 1;
        m_expectName = true;
        m_rest.append(c);
        return;
    }
    // Tested before m_inItems, which also stays set while an element is read.
    if (m_inElement) {
        m_element.append(c);
        // The element's own brace set the depth to 3, so reaching 2 means that brace was closed:
        // {"a":[1]} goes 3, 4, 3, 2. The && lets only closing characters lower the count.
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
        } else if ((c == '}' || c == ']') && --m_depth == 2) {
            completeElement(items);
        }
        return;
    }
    if (m_inItems) {
        if (isJsonSpace(c) || c == ',') {
            // The commas between elements are not checked: the elements themselves are.
            return;
        }
        // The closing bracket joins the opening one already in m_rest, so
        // {"items":[{"id":"a"}],"deferred":[]} leaves {"items":[],"deferred":[]} there and
        // fromJson still finds its required list.
        if (c == ']') {
            m_inItems = false;
            m_depth = 1;
            m_rest.append(c);
            return;
        }
        if (c != '{') {
            throw DecodeError(QStringLiteral("items: not an object"));
        }
        m_inElement = true;
        m_depth = 3;
        m_element.append(c);
        return;
    }
    m_rest.append(c);
    if (isJsonSpace(c)) {
        return;
    }
    // The flag lasts for one non-space character after the colon: a value other than a list uses
    // it up, so a later list is not taken for the items.
    const bool itemsNext = std::exchange(m_itemsNext, false);
    switch (c) {
    case '"':
        m_inString = true;
        // Only a string at depth 1 where a name is due is recorded, so neither a string value nor
        // an "items" name nested deeper can start the list.
        if (m_depth == 1 && m_expectName) {
            m_inName = true;
            m_name.clear();
        }
        break;
    case ':':
        if (m_depth == 1) {
            m_expectName = false;
            // The name is compared as raw bytes; written with escapes it does not match, and its
            // list stays in m_rest for finish to decode.
            m_itemsNext = m_name == "items";
        }
        break;
    case ',':
        if (m_depth == 1) {
            m_expectName = true;
        }
        break;
    case '[':
        if (itemsNext) {
            m_inItems = true;
        }
        ++m_depth;
        break;
    case '{':
        ++m_depth;
        break;
    case '}':
    case ']':
        if (--m_depth == 0) {
            m_where = Where::after;
        }
        break;
    default:
        break;
    }
}

void SyncItemsReader::completeElement(QList<SyncItemsResponse::Item> &items)
{
    m_inElement = false;
    // Its text goes before the next element comes: only one is held at a time.
    const QByteArray text = std::exchange(m_element, QByteArray());
    items.append(SyncItemsResponse::itemFromJson(parseJsonObject(text)));
}

SyncItemsResponse SyncItemsReader::finish()
{
    // m_where becomes after only when the outer brace closes, so an answer with no bytes at all
    // fails here too.
    if (m_where != Where::after || m_inString) {
        throw DecodeError(QStringLiteral("items answer: cut short"));
    }
    return SyncItemsResponse::fromJson(parseJsonObject(std::exchange(m_rest, QByteArray())));
}

} // namespace quillary
