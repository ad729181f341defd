#include "JsonReader.h"

#include "Iso8601.h"
#include "JsonByteReader.h"
#include "JsonStringHead.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace quillary {

namespace {

// The rule below for keys made of ASCII only, in one pass and one allocation: wire keys are
// ASCII in practice, and a library page holds thousands of them.
std::optional<QString> convertAsciiFromSnakeCase(const QString &key)
{
    const QChar *chars = key.constData();
    const qsizetype size = key.size();
    qsizetype first = 0;
    while (first < size && chars[first] == QLatin1Char('_')) {
        ++first;
    }
    if (first == size) {
        return key;
    }
    qsizetype last = size - 1;
    while (last > first && chars[last] == QLatin1Char('_')) {
        --last;
    }
    bool inner = false;
    for (qsizetype i = first; i <= last; ++i) {
        if (chars[i].unicode() >= 0x80) {
            return std::nullopt;
        }
        inner = inner || chars[i] == QLatin1Char('_');
    }
    if (!inner) {
        return key;
    }
    QString result(size, Qt::Uninitialized);
    QChar *out = result.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < first; ++i) {
        out[n++] = QLatin1Char('_');
    }
    bool firstWord = true;
    bool startOfWord = true;
    for (qsizetype i = first; i <= last; ++i) {
        const char16_t c = chars[i].unicode();
        if (c == u'_') {
            startOfWord = true;
            continue;
        }
        const bool upper = c >= u'A' && c <= u'Z';
        const bool lower = c >= u'a' && c <= u'z';
        if (startOfWord && !firstWord) {
            out[n++] = QChar(lower ? char16_t(c - 32) : c);
        } else {
            out[n++] = QChar(upper ? char16_t(c + 32) : c);
        }
        firstWord = false;
        startOfWord = false;
    }
    for (qsizetype i = last + 1; i < size; ++i) {
        out[n++] = QLatin1Char('_');
    }
    result.truncate(n);
    return result;
}

} // namespace

QString convertFromSnakeCase(const QString &key)
{
    if (key.isEmpty()) {
        return key;
    }
    if (auto ascii = convertAsciiFromSnakeCase(key)) {
        return *ascii;
    }
    qsizetype first = 0;
    while (first < key.size() && key[first] == QLatin1Char('_')) {
        ++first;
    }
    if (first == key.size()) {
        return key;
    }
    qsizetype last = key.size() - 1;
    while (last > first && key[last] == QLatin1Char('_')) {
        --last;
    }
    const QString core = key.mid(first, last - first + 1);
    const QStringList parts = core.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.size() <= 1 && !core.contains(QLatin1Char('_'))) {
        return key;
    }
    QString joined = parts.isEmpty() ? QString() : parts.first().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &word = parts[i];
        joined += word.left(1).toUpper() + word.mid(1).toLower();
    }
    return key.left(first) + joined + key.mid(last + 1);
}

namespace {

// Qt's parser copies a string that holds an escape one character at a time: a transcript of a few
// megabytes with a line break on every line parsed 50 times slower than the same text without
// them. Such long value strings are cut out of the text, unescaped here in one pass (runs between
// escapes converted whole), and put back into the parsed tree. Anything this pass does not take
// exactly as Qt would (a raw control character, an unknown escape, bad UTF-8) leaves the whole
// text to Qt's parser, which then reports it as before.
constexpr qsizetype kLongJsonString = 32 * 1024;

// A run of a string's raw bytes. Qt's parser decodes a string without escapes whole, which drops
// a byte-order mark that opens it, and any other string character by character, which keeps every
// mark: only the run that is a whole string without escapes may lose one (dropInitialBom).
bool appendUtf8Run(QString &out, const char *begin, const char *end, bool dropInitialBom)
{
    if (begin == end) {
        return true;
    }
    bool ascii = true;
    for (const char *p = begin; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20) {
            return false;
        }
        ascii = ascii && c < 0x80;
    }
    if (ascii) {
        out.append(QLatin1StringView(begin, end - begin));
        return true;
    }
    const QStringDecoder::Flags flags = dropInitialBom
        ? QStringDecoder::Flags(QStringDecoder::Flag::Stateless)
        : QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    QStringDecoder decoder(QStringDecoder::Utf8, flags);
    const QString run = decoder(QByteArrayView(begin, end - begin));
    if (decoder.hasError()) {
        return false;
    }
    out.append(run);
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The body of a JSON string (between its quotes) unescaped; none where Qt's parser must judge.
std::optional<QString> unescapeJsonString(const char *begin, const char *end)
{
    QString out;
    out.reserve(end - begin);
    const char *run = begin;
    for (const char *p = begin; p < end;) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        if (!appendUtf8Run(out, run, p, false) || p + 1 >= end) {
            return std::nullopt;
        }
        const char e = p[1];
        p += 2;
        switch (e) {
        case '"': out.append(QLatin1Char('"')); break;
        case '\\': out.append(QLatin1Char('\\')); break;
        case '/': out.append(QLatin1Char('/')); break;
        case 'b': out.append(QLatin1Char('\b')); break;
        case 'f': out.append(QLatin1Char('\f')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'u': {
            if (end - p < 4) {
                return std::nullopt;
            }
            int unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexDigit(p[i]);
                if (digit < 0) {
                    return std::nullopt;
                }
                unit = unit * 16 + digit;
            }
            p += 4;
            out.append(QChar(char16_t(unit)));
            break;
        }
        default:
            return std::nullopt;
        }
        run = p;
    }
    // From the start to the end without an escape: the string is decoded whole, as Qt decodes it.
    if (!appendUtf8Run(out, run, end, run == begin)) {
        return std::nullopt;
    }
    return out;
}

// The first maxChars characters (or fewer, at the string's end) of a string body that starts at
// begin and ends at its closing quote; none where Qt's parser must judge.
std::optional<QString> unescapeJsonStringHead(const char *begin, const char *end, qsizetype maxChars)
{
    QString out;
    out.reserve(std::min<qsizetype>(end - begin, maxChars));
    // Whether a byte-order mark that opens the string is dropped, as appendUtf8Run says: only
    // in a string without escapes.
    const bool opensWithBom = end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0;
    const bool dropBom = opensWithBom && !std::memchr(begin, '\\', size_t(end - begin));
    const char *p = begin;
    while (p < end && out.size() < maxChars) {
        if (*p != '\\') {
            // A run up to the next escape, no longer than the characters still wanted (a UTF-8
            // byte is at most one character), ending at a character's boundary.
            const char *runEnd = p;
            const qsizetype room = maxChars - out.size();
            while (runEnd < end && *runEnd != '\\' && runEnd - p < room) {
                ++runEnd;
            }
            while (runEnd < end && runEnd > p && (static_cast<unsigned char>(*runEnd) & 0xC0) == 0x80) {
                --runEnd;
            }
            if (runEnd == p) {
                // One multi-byte character at the start of the run: take it whole.
                ++runEnd;
                while (runEnd < end && (static_cast<unsigned char>(*runEnd) & 0xC0) == 0x80) {
                    ++runEnd;
                }
            }
            if (!appendUtf8Run(out, p, runEnd, dropBom && p == begin)) {
                return std::nullopt;
            }
            p = runEnd;
            continue;
        }
        // One escape: the body of the string from here to the escape's end unescaped whole.
        const char *escapeEnd = p + 2;
        if (escapeEnd <= end && p[1] == 'u') {
            escapeEnd += 4;
        }
        if (escapeEnd > end) {
            return std::nullopt;
        }
        const std::optional<QString> unit = unescapeJsonString(p, escapeEnd);
        if (!unit) {
            return std::nullopt;
        }
        out.append(*unit);
        p = escapeEnd;
    }
    out.truncate(std::min(out.size(), maxChars));
    return out;
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char *skipJsonSpace(const char *p, const char *end)
{
    while (p < end && isJsonSpace(*p)) {
        ++p;
    }
    return p;
}

// From the opening quote of a string to just past its closing quote; null when it does not end.
// A quote closes the string unless an odd run of backslashes stands before it; the quotes are
// found with memchr, so a string of megabytes is crossed at memory speed.
const char *skipJsonString(const char *p, const char *end)
{
    const char *const open = p;
    for (++p; p < end;) {
        const auto *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
        if (!quote) {
            return nullptr;
        }
        qsizetype backslashes = 0;
        for (const char *b = quote - 1; b > open && *b == '\\'; --b) {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            return quote + 1;
        }
        p = quote + 1;
    }
    return nullptr;
}

// Past one value (its inner structure only counted, not checked); null when it does not end.
const char *skipJsonValue(const char *p, const char *end)
{
    if (p >= end) {
        return nullptr;
    }
    if (*p == '"') {
        return skipJsonString(p, end);
    }
    if (*p == '{' || *p == '[') {
        // The closing brackets still owed, innermost last.
        QByteArray owed;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                p = skipJsonString(p, end);
                if (!p) {
                    return nullptr;
                }
                continue;
            }
            if (c == '{' || c == '[') {
                owed.append(c == '{' ? '}' : ']');
            } else if (c == '}' || c == ']') {
                if (owed.back() != c) {
                    return nullptr;
                }
                owed.chop(1);
                if (owed.isEmpty()) {
                    return p + 1;
                }
            }
            ++p;
        }
        return nullptr;
    }
    const char *start = p;
    while (p < end && !isJsonSpace(*p) && *p != ',' && *p != '}' && *p != ']') {
        ++p;
    }
    return p == start ? nullptr : p;
}

// The text with its long escaped value strings replaced by markers, and those strings decoded.
struct CutLongStrings {
    QByteArray text;
    QString marker;
    QList<QString> values;
};

std::optional<CutLongStrings> cutLongStrings(const QByteArray &bytes)
{
    // Without a backslash there is nothing to cut.
    if (!bytes.contains('\\')) {
        return std::nullopt;
    }
    const char *data = bytes.constData();
    const char *const end = data + bytes.size();
    CutLongStrings cut;
    const char *copied = data;
    for (const char *p = data; p < end;) {
        p = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
        if (!p) {
            break;
        }
        const char *open = p++;
        // The next quote closes the string when no backslash stands before it in the string;
        // otherwise the string is walked escape by escape.
        const char *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
        if (!quote) {
            return std::nullopt; // unterminated: Qt's parser says so
        }
        const bool escaped = std::memchr(p, '\\', size_t(quote - p)) != nullptr;
        if (!escaped) {
            p = quote;
        }
        while (p < end && *p != '"') {
            if (*p == '\\') {
                ++p;
            }
            ++p;
        }
        if (p >= end) {
            return std::nullopt; // unterminated: Qt's parser says so
        }
        const char *close = p++;
        if (!escaped || close - open - 1 < kLongJsonString) {
            continue;
        }
        const char *next = p;
        while (next < end && (*next == ' ' || *next == '\t' || *next == '\n' || *next == '\r')) {
            ++next;
        }
        if (next < end && *next == ':') {
            continue; // a key
        }
        std::optional<QString> value = unescapeJsonString(open + 1, close);
        if (!value) {
            return std::nullopt;
        }
        if (cut.marker.isEmpty()) {
            cut.marker = QStringLiteral("long:%1:").arg(QRandomGenerator::global()->generate64(), 0, 16);
            cut.text.reserve(bytes.size() / 4);
        }
        cut.text.append(copied, open - copied);
        cut.text.append('"');
        cut.text.append(cut.marker.toLatin1());
        cut.text.append(QByteArray::number(cut.values.size()));
        cut.text.append('"');
        copied = p;
        cut.values.append(std::move(*value));
    }
    if (cut.values.isEmpty()) {
        return std::nullopt;
    }
    cut.text.append(copied, end - copied);
    return cut;
}

bool putBackLongStrings(QJsonValue &value, const CutLongStrings &cut);

bool putBackLongStrings(QJsonObject &object, const CutLongStrings &cut)
{
    bool changed = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QJsonValue value = it.value();
        if (putBackLongStrings(value, cut)) {
            it.value() = value;
            changed = true;
        }
    }
    return changed;
}

bool putBackLongStrings(QJsonValue &value, const CutLongStrings &cut)
{
    if (value.isString()) {
        const QString text = value.toString();
        if (!text.startsWith(cut.marker)) {
            return false;
        }
        bool ok = false;
        const qsizetype index = QStringView(text).mid(cut.marker.size()).toLongLong(&ok);
        if (!ok || index < 0 || index >= cut.values.size()) {
            return false;
        }
        value = cut.values[index];
        return true;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        if (!putBackLongStrings(object, cut)) {
            return false;
        }
        value = object;
        return true;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        bool changed = false;
        for (qsizetype i = 0; i < array.size(); ++i) {
            QJsonValue item = array.at(i);
            if (putBackLongStrings(item, cut)) {
                array.replace(i, item);
                changed = true;
            }
        }
        if (changed) {
            value = array;
        }
        return changed;
    }
    return false;
}

} // namespace

QJsonObject parseJsonObject(const QByteArray &bytes)
{
    if (bytes.size() >= kLongJsonString) {
        if (std::optional<CutLongStrings> cut = cutLongStrings(bytes)) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(cut->text, &error);
            if (error.error == QJsonParseError::NoError && doc.isObject()) {
                QJsonObject object = doc.object();
                putBackLongStrings(object, *cut);
                return object;
            }
            // Any doubt: the whole text goes to Qt's parser below.
        }
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw DecodeError(QStringLiteral("malformed JSON: ") + error.errorString());
    }
    if (!doc.isObject()) {
        throw DecodeError(QStringLiteral("expected a JSON object"));
    }
    return doc.object();
}

QJsonArray parseJsonArray(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw DecodeError(QStringLiteral("malformed JSON: ") + error.errorString());
    }
    if (!doc.isArray()) {
        throw DecodeError(QStringLiteral("expected a JSON array"));
    }
    return doc.array();
}

namespace {

// The body of the field's string (between its quotes), found by reading the object's top level
// as jsonStringFieldHead says.
std::optional<std::pair<const char *, const char *>> topLevelStringField(const QByteArray &bytes, const QString &field,
                                                                         const QStringList &empty)
{
    const char *const end = bytes.constData() + bytes.size();
    const char *p = skipJsonSpace(bytes.constData(), end);
    if (p >= end || *p != '{') {
        return std::nullopt;
    }
    p = skipJsonSpace(p + 1, end);
    const char *found = nullptr;
    const char *foundEnd = nullptr;
    if (p < end && *p == '}') {
        return std::nullopt;
    }
    for (;;) {
        if (p >= end || *p != '"') {
            return std::nullopt;
        }
        const char *keyEnd = skipJsonString(p, end);
        if (!keyEnd) {
            return std::nullopt;
        }
        const QByteArrayView rawKey(p + 1, keyEnd - 1 - (p + 1));
        if (rawKey.contains('\\')) {
            return std::nullopt; // an escaped key: the parser reads it
        }
        if (rawKey.startsWith("\xEF\xBB\xBF")) {
            // Qt's object lists such a key without its byte-order mark yet finds it only with
            // the mark: which field it is, is the parser's to say.
            return std::nullopt;
        }
        const QString key = convertFromSnakeCase(QString::fromUtf8(rawKey));
        p = skipJsonSpace(keyEnd, end);
        if (p >= end || *p != ':') {
            return std::nullopt;
        }
        const char *value = skipJsonSpace(p + 1, end);
        const char *valueEnd = skipJsonValue(value, end);
        if (!valueEnd) {
            return std::nullopt;
        }
        if (key == field) {
            if (found) {
                return std::nullopt; // twice: which one counts is the parser's to say
            }
            found = value;
            foundEnd = valueEnd;
        } else if (empty.contains(key)) {
            const QByteArrayView held(value, valueEnd - value);
            const bool emptyArray = held.size() >= 2 && held.front() == '[' && held.back() == ']'
                && skipJsonSpace(value + 1, valueEnd - 1) == valueEnd - 1;
            if (held != QByteArrayView("null") && !emptyArray) {
                return std::nullopt;
            }
        }
        p = skipJsonSpace(valueEnd, end);
        if (p < end && *p == ',') {
            p = skipJsonSpace(p + 1, end);
            continue;
        }
        if (p < end && *p == '}' && skipJsonSpace(p + 1, end) == end) {
            break;
        }
        return std::nullopt;
    }
    if (!found || *found != '"') {
        return std::nullopt;
    }
    return std::make_pair(found + 1, foundEnd - 1);
}

} // namespace

std::optional<QString> jsonStringFieldHead(const QByteArray &bytes, const QString &field, qsizetype maxChars,
                                           const QStringList &empty)
{
    const auto body = topLevelStringField(bytes, field, empty);
    if (!body) {
        return std::nullopt;
    }
    return unescapeJsonStringHead(body->first, body->second, maxChars);
}

std::optional<JsonTakenString> takeJsonStringField(const QByteArray &bytes, const QString &field)
{
    const auto body = topLevelStringField(bytes, field, {});
    if (!body) {
        return std::nullopt;
    }
    std::optional<QString> value = unescapeJsonString(body->first, body->second);
    if (!value) {
        return std::nullopt;
    }
    const char *const begin = bytes.constData();
    QByteArray rest;
    rest.reserve(bytes.size() - (body->second - body->first));
    rest.append(begin, body->first - begin);
    rest.append(body->second, begin + bytes.size() - body->second);
    return JsonTakenString{std::move(rest), std::move(*value)};
}

namespace {

// Printable ASCII other than the quote and the backslash: a string of these alone is its bytes.
constexpr auto kPlainStringBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c) {
        table[size_t(c)] = c != '"' && c != '\\';
    }
    return table;
}();

// Deeper than any record this reader is for; past it the parser judges (it has its own limit).
constexpr int kMaxByteReaderDepth = 64;
// A skipped number longer than this is left to the parser (which may find it out of range).
constexpr qsizetype kMaxSkippedNumber = 40;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

JsonByteReader::JsonByteReader(QByteArrayView bytes)
    : m_p(bytes.data())
    , m_end(bytes.data() + bytes.size())
{
}

bool JsonByteReader::fail()
{
    m_failed = true;
    return false;
}

void JsonByteReader::skipSpace()
{
    while (m_p < m_end && isJsonSpace(*m_p)) {
        ++m_p;
    }
}

JsonByteReader::Kind JsonByteReader::peek()
{
    if (m_failed) {
        return Kind::None;
    }
    skipSpace();
    if (m_p >= m_end) {
        return Kind::None;
    }
    switch (*m_p) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default: return *m_p == '-' || isDigit(*m_p) ? Kind::Number : Kind::None;
    }
}

bool JsonByteReader::enter(char open)
{
    if (m_failed) {
        return false;
    }
    skipSpace();
    if (m_p >= m_end || *m_p != open || m_depth >= kMaxByteReaderDepth) {
        return fail();
    }
    ++m_p;
    ++m_depth;
    m_opened = true;
    return true;
}

bool JsonByteReader::enterObject()
{
    return enter('{');
}

bool JsonByteReader::enterArray()
{
    return enter('[');
}

bool JsonByteReader::next(char close)
{
    if (m_failed) {
        return false;
    }
    skipSpace();
    if (m_p >= m_end) {
        return fail();
    }
    if (*m_p == close) {
        ++m_p;
        --m_depth;
        m_opened = false;
        return false;
    }
    if (m_opened) {
        m_opened = false;
        return true;
    }
    if (*m_p != ',') {
        return fail();
    }
    ++m_p;
    return true;
}

bool JsonByteReader::nextKey(QByteArrayView &key)
{
    if (!next('}')) {
        return false;
    }
    skipSpace();
    if (m_p >= m_end || *m_p != '"') {
        return fail();
    }
    const char *begin = ++m_p;
    while (m_p < m_end && kPlainStringBytes[static_cast<unsigned char>(*m_p)]) {
        ++m_p;
    }
    // An escaped, non-ASCII or unterminated key: which field it names is the parser's to say.
    if (m_p >= m_end || *m_p != '"') {
        return fail();
    }
    key = QByteArrayView(begin, m_p - begin);
    ++m_p;
    skipSpace();
    if (m_p >= m_end || *m_p != ':') {
        return fail();
    }
    ++m_p;
    return true;
}

bool JsonByteReader::nextElement()
{
    return next(']');
}

bool JsonByteReader::scanString(const char *&begin, const char *&end, bool &plain)
{
    if (m_failed) {
        return false;
    }
    skipSpace();
    if (m_p >= m_end || *m_p != '"') {
        return fail();
    }
    begin = ++m_p;
    while (m_p < m_end && kPlainStringBytes[static_cast<unsigned char>(*m_p)]) {
        ++m_p;
    }
    plain = m_p < m_end && *m_p == '"';
    if (!plain) {
        // Escapes or other bytes: the end is the first quote no backslash escapes.
        while (m_p < m_end && *m_p != '"') {
            if (*m_p == '\\' && m_end - m_p < 2) {
                return fail();
            }
            m_p += *m_p == '\\' ? 2 : 1;
        }
        if (m_p >= m_end) {
            return fail();
        }
    }
    end = m_p++;
    return true;
}

bool JsonByteReader::readString(QString &out)
{
    const char *begin = nullptr;
    const char *end = nullptr;
    bool plain = false;
    if (!scanString(begin, end, plain)) {
        return false;
    }
    if (plain) {
        out = QString::fromLatin1(begin, end - begin);
        return true;
    }
    std::optional<QString> text = unescapeJsonString(begin, end);
    if (!text) {
        return fail();
    }
    out = std::move(*text);
    return true;
}

bool JsonByteReader::readString(QString &out, std::initializer_list<QString> common)
{
    const char *const at = m_p;
    const char *begin = nullptr;
    const char *end = nullptr;
    bool plain = false;
    if (!scanString(begin, end, plain)) {
        return false;
    }
    if (plain) {
        const QLatin1StringView text(begin, end - begin);
        for (const QString &word : common) {
            if (word == text) {
                out = word;
                return true;
            }
        }
    }
    m_p = at;
    return readString(out);
}

bool JsonByteReader::readInt(qint64 &out)
{
    if (m_failed) {
        return false;
    }
    skipSpace();
    const char *p = m_p;
    const bool negative = p < m_end && *p == '-';
    if (negative) {
        ++p;
    }
    const char *digits = p;
    while (p < m_end && isDigit(*p)) {
        ++p;
    }
    const qsizetype count = p - digits;
    // Plain digits without a leading zero, at most 18 of them (always within 64 bits), not
    // followed by a fraction or an exponent: the parser keeps such a number as this integer.
    if (count == 0 || count > 18 || (count > 1 && *digits == '0')
        || (p < m_end && (*p == '.' || *p == 'e' || *p == 'E'))) {
        return fail();
    }
    qint64 value = 0;
    for (const char *d = digits; d < p; ++d) {
        value = value * 10 + (*d - '0');
    }
    out = negative ? -value : value;
    m_p = p;
    return true;
}

bool JsonByteReader::skipNumber()
{
    const char *const start = m_p;
    const char *p = m_p;
    if (p < m_end && *p == '-') {
        ++p;
    }
    const char *digits = p;
    while (p < m_end && isDigit(*p)) {
        ++p;
    }
    if (p == digits || (p - digits > 1 && *digits == '0')) {
        return fail();
    }
    if (p < m_end && *p == '.') {
        const char *fraction = ++p;
        while (p < m_end && isDigit(*p)) {
            ++p;
        }
        if (p == fraction) {
            return fail();
        }
    }
    if ((p < m_end && (*p == 'e' || *p == 'E')) || p - start > kMaxSkippedNumber) {
        return fail();
    }
    m_p = p;
    return true;
}

bool JsonByteReader::takeNull()
{
    if (peek() != Kind::Null) {
        return false;
    }
    if (m_end - m_p < 4 || std::memcmp(m_p, "null", 4) != 0) {
        return fail();
    }
    m_p += 4;
    return true;
}

bool JsonByteReader::skipValue()
{
    switch (peek()) {
    case Kind::Object: {
        enterObject();
        QByteArrayView key;
        while (nextKey(key)) {
            skipValue();
        }
        return !m_failed;
    }
    case Kind::Array:
        enterArray();
        while (nextElement()) {
            skipValue();
        }
        return !m_failed;
    case Kind::String: {
        const char *begin = nullptr;
        const char *end = nullptr;
        bool plain = false;
        if (!scanString(begin, end, plain)) {
            return false;
        }
        return plain || unescapeJsonString(begin, end) || fail();
    }
    case Kind::Number:
        return skipNumber();
    case Kind::Bool:
    case Kind::Null:
        for (const char *word : {"true", "false", "null"}) {
            const auto size = qsizetype(std::strlen(word));
            if (m_end - m_p >= size && std::memcmp(m_p, word, size_t(size)) == 0) {
                m_p += size;
                return true;
            }
        }
        return fail();
    case Kind::None:
        break;
    }
    return fail();
}

bool JsonByteReader::atEnd()
{
    if (m_failed) {
        return false;
    }
    skipSpace();
    return m_p == m_end;
}

bool JsonByteReader::keyReadsAs(QByteArrayView key, QLatin1StringView field)
{
    const char *k = key.data();
    const qsizetype size = key.size();
    qsizetype first = 0;
    while (first < size && k[first] == '_') {
        ++first;
    }
    qsizetype last = size - 1;
    while (last > first && k[last] == '_') {
        --last;
    }
    // Without an underscore between words the key is the field as it is.
    if (first == size || !std::memchr(k + first, '_', size_t(last - first + 1))) {
        return QLatin1StringView(k, size) == field;
    }
    const char *f = field.data();
    const qsizetype fieldSize = field.size();
    qsizetype n = 0;
    const auto next = [&](char c) { return n < fieldSize && f[n++] == c; };
    for (qsizetype i = 0; i < first; ++i) {
        if (!next('_')) {
            return false;
        }
    }
    bool firstWord = true;
    bool startOfWord = true;
    for (qsizetype i = first; i <= last; ++i) {
        const char c = k[i];
        if (c == '_') {
            startOfWord = true;
            continue;
        }
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const char converted = startOfWord && !firstWord ? (lower ? char(c - 32) : c) : (upper ? char(c + 32) : c);
        if (!next(converted)) {
            return false;
        }
        firstWord = false;
        startOfWord = false;
    }
    for (qsizetype i = last + 1; i < size; ++i) {
        if (!next('_')) {
            return false;
        }
    }
    return n == fieldSize;
}

std::optional<QJsonObject> jsonObjectIfAny(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

std::optional<qint64> integralNumber(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // QJsonValue keeps integers that fit 64 bits exactly; toInteger() fails for fractions.
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong) {
        return v.toLongLong();
    }
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

struct JsonReader::Layout {
    // The object's keys as sent, in its own order.
    QList<QString> wireKeys;
    // Each field and the position of its first spelling among wireKeys.
    QHash<QString, qsizetype> positions;
};

namespace {

using Layout = JsonReader::Layout;

// The keys of one object, as sent and in its own order.
using WireKeys = QVarLengthArray<QString, 32>;

std::shared_ptr<const Layout> makeLayout(const WireKeys &wireKeys)
{
    auto layout = std::make_shared<Layout>();
    layout->wireKeys = QList<QString>(wireKeys.begin(), wireKeys.end());
    layout->positions.reserve(wireKeys.size());
    for (qsizetype i = 0; i < wireKeys.size(); ++i) {
        // The first spelling wins when two wire keys read as the same field.
        QString field = convertFromSnakeCase(wireKeys[i]);
        if (!layout->positions.contains(field)) {
            layout->positions.emplace(std::move(field), i);
        }
    }
    return layout;
}

// Records of one kind arrive by the thousand with the same keys, so the layouts last seen on
// this thread are kept and an object whose key sequence matches one reuses it: no key is
// converted and no table is built for it. Only small objects are kept, and only a few.
constexpr qsizetype kMaxCachedKeys = 64;
constexpr size_t kCachedLayouts = 8;

std::shared_ptr<const Layout> layoutOf(const QJsonObject &object)
{
    WireKeys keys;
    keys.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        keys.append(it.key());
    }
    if (keys.size() > kMaxCachedKeys) {
        return makeLayout(keys);
    }
    thread_local std::vector<std::shared_ptr<const Layout>> recent;
    for (auto it = recent.begin(); it != recent.end(); ++it) {
        const QList<QString> &known = (*it)->wireKeys;
        if (known.size() == keys.size() && std::equal(known.begin(), known.end(), keys.begin())) {
            // Most recently used first, so the next record of the same kind matches at once.
            std::rotate(recent.begin(), it, it + 1);
            return recent.front();
        }
    }
    auto layout = makeLayout(keys);
    if (recent.size() == kCachedLayouts) {
        recent.pop_back();
    }
    recent.insert(recent.begin(), layout);
    return layout;
}

} // namespace

JsonReader::JsonReader(const QJsonObject &object)
    : m_object(object)
    , m_layout(layoutOf(object))
{
}

JsonReader::~JsonReader() = default;

void JsonReader::fail(const QString &field, const char *problem)
{
    throw DecodeError(field + QStringLiteral(": ") + QString::fromLatin1(problem));
}

bool JsonReader::has(const QString &field) const
{
    return m_layout->positions.contains(field);
}

QJsonValue JsonReader::value(const QString &field) const
{
    const auto ref = lookup(field);
    return ref ? QJsonValue(*ref) : QJsonValue(QJsonValue::Undefined);
}

std::optional<QJsonValueConstRef> JsonReader::lookup(const QString &field) const
{
    const auto it = m_layout->positions.constFind(field);
    if (it == m_layout->positions.constEnd()) {
        return std::nullopt;
    }
    return *(m_object.constBegin() + it.value());
}

namespace {

// A looked-up value read in place: strings come straight out of the object, without an
// intermediate QJsonValue for each field.
class Slot {
public:
    Slot(std::optional<QJsonValueConstRef> ref)
        : m_ref(std::move(ref))
    {
    }

    QJsonValue::Type type() const { return m_ref ? m_ref->type() : QJsonValue::Undefined; }
    bool isString() const { return type() == QJsonValue::String; }
    bool isDouble() const { return type() == QJsonValue::Double; }
    bool isBool() const { return type() == QJsonValue::Bool; }
    bool isObject() const { return type() == QJsonValue::Object; }
    bool isArray() const { return type() == QJsonValue::Array; }
    QString toString() const { return m_ref->toString(); }
    double toDouble() const { return m_ref->toDouble(); }
    bool toBool() const { return m_ref->toBool(); }
    QJsonObject toObject() const { return m_ref->toObject(); }
    QJsonArray toArray() const { return m_ref->toArray(); }
    QJsonValue value() const { return m_ref ? QJsonValue(*m_ref) : QJsonValue(QJsonValue::Undefined); }

private:
    std::optional<QJsonValueConstRef> m_ref;
};

bool absent(const Slot &v)
{
    const QJsonValue::Type type = v.type();
    return type == QJsonValue::Undefined || type == QJsonValue::Null;
}

// Each reads one looked-up value; a value of another type (or none) fails the field.
QString stringOf(const Slot &v, const QString &field)
{
    if (!v.isString()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not a string");
    }
    return v.toString();
}

qint64 intOf(const Slot &v, const QString &field)
{
    const auto n = integralNumber(v.value());
    if (!n) {
        JsonReader::fail(field, absent(v) ? "missing" : "not an integer");
    }
    return *n;
}

double doubleOf(const Slot &v, const QString &field)
{
    if (!v.isDouble()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not a number");
    }
    return v.toDouble();
}

bool boolOf(const Slot &v, const QString &field)
{
    if (!v.isBool()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not a Boolean");
    }
    return v.toBool();
}

QJsonObject objectOf(const Slot &v, const QString &field)
{
    if (!v.isObject()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not an object");
    }
    return v.toObject();
}

QJsonArray arrayOf(const Slot &v, const QString &field)
{
    if (!v.isArray()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not an array");
    }
    return v.toArray();
}

QDateTime dateOf(const Slot &v, const QString &field)
{
    const auto date = Iso8601::parse(stringOf(v, field));
    if (!date) {
        JsonReader::fail(field, "not an ISO 8601 date");
    }
    return *date;
}

// A missing key or null gives none; anything else must read as the type.
template <typename T, typename Read>
std::optional<T> optional(const Slot &v, const QString &field, Read read)
{
    return absent(v) ? std::nullopt : std::optional<T>(read(v, field));
}

} // namespace

QString JsonReader::requireString(const QString &field) const
{
    return stringOf(lookup(field), field);
}

qint64 JsonReader::requireInt(const QString &field) const
{
    return intOf(lookup(field), field);
}

double JsonReader::requireDouble(const QString &field) const
{
    return doubleOf(lookup(field), field);
}

bool JsonReader::requireBool(const QString &field) const
{
    return boolOf(lookup(field), field);
}

QJsonObject JsonReader::requireObject(const QString &field) const
{
    return objectOf(lookup(field), field);
}

QJsonArray JsonReader::requireArray(const QString &field) const
{
    return arrayOf(lookup(field), field);
}

QDateTime JsonReader::requireDate(const QString &field) const
{
    return dateOf(lookup(field), field);
}

std::optional<QString> JsonReader::optString(const QString &field) const
{
    return optional<QString>(lookup(field), field, stringOf);
}

std::optional<qint64> JsonReader::optInt(const QString &field) const
{
    return optional<qint64>(lookup(field), field, intOf);
}

std::optional<double> JsonReader::optDouble(const QString &field) const
{
    return optional<double>(lookup(field), field, doubleOf);
}

std::optional<bool> JsonReader::optBool(const QString &field) const
{
    return optional<bool>(lookup(field), field, boolOf);
}

std::optional<QJsonObject> JsonReader::optObject(const QString &field) const
{
    return optional<QJsonObject>(lookup(field), field, objectOf);
}

std::optional<QJsonArray> JsonReader::optArray(const QString &field) const
{
    return optional<QJsonArray>(lookup(field), field, arrayOf);
}

std::optional<QDateTime> JsonReader::optDate(const QString &field) const
{
    return optional<QDateTime>(lookup(field), field, dateOf);
}

std::optional<QString> JsonReader::lenientString(const QString &field) const
{
    const Slot v = lookup(field);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<qint64> JsonReader::lenientInt(const QString &field) const
{
    return integralNumber(Slot(lookup(field)).value());
}

std::optional<double> JsonReader::lenientDouble(const QString &field) const
{
    const Slot v = lookup(field);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

std::optional<bool> JsonReader::lenientBool(const QString &field) const
{
    const Slot v = lookup(field);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

} // namespace quillary
