/*
 * Decodes one page of the library list from JSON, by either of two routes that give the same page.
 * The fast route walks the raw bytes with a single cursor and writes values straight into records,
 * guided by a table that ties each key to a record member. Its reading steps share that cursor and
 * answer true or false; a false that reaches the top drops the half-built page. The same bytes are
 * then parsed into a JSON object and read field by field, and this second route is where errors
 * are raised. A change to the fields has to be made for both routes, or they stop agreeing.
 */
#include "LibraryPage.h"

#include "platform/JsonReader.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace quillary {

LibraryPage LibraryPage::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    LibraryPage page;
    page.rows = LibraryItem::listFromJson(r.requireArray(QStringLiteral("rows")), QStringLiteral("rows"));
    page.nextCursor = r.optString(QStringLiteral("nextCursor"));
    page.total = r.optInt(QStringLiteral("total"));
    // An absent list leaves pinned unset, which stays distinct from a list that is present but
    // empty.
    if (const auto pinned = r.optArray(QStringLiteral("pinned"))) {
        page.pinned = LibraryItem::listFromJson(*pinned, QStringLiteral("pinned"));
    }
    return page;
}

namespace {

// The fields of a library item as the service spells them, with where each goes.
enum class PageFieldKind { text, number, flag };

// One row of the field table. One of the four member pointers is set and the others are null, and
// it has to fit kind: field() follows number and flag without a null check, and for text it tries
// text first and otherwise uses optText.
struct PageItemField {
    // Both spellings are matched byte for byte. The camel one is also what an unfamiliar key is
    // compared with after conversion.
    std::string_view wire;
    std::string_view camel;
    PageFieldKind kind;
    // Checked twice: field() refuses null for such a row, and item() refuses a record in which the
    // key never came.
    bool required;
    QString LibraryItem::*text = nullptr;
    std::optional<QString> LibraryItem::*optText = nullptr;
    std::optional<double> LibraryItem::*number = nullptr;
    std::optional<bool> LibraryItem::*flag = nullptr;
};

// Ties a plain QString member to required, since such a member has no way to hold "none";
// pageOptText does the reverse for optional members.
constexpr PageItemField pageText(std::string_view wire, std::string_view camel, QString LibraryItem::*member)
{
    return {wire, camel, PageFieldKind::text, true, member, nullptr, nullptr, nullptr};
}

constexpr PageItemField pageOptText(std::string_view wire, std::string_view camel, std::optional<QString> LibraryItem::*member)
{
    return {wire, camel, PageFieldKind::text, false, nullptr, member, nullptr, nullptr};
}

// A row's position is also its bit number in the seen mask of item(). Keys may arrive in any
// order, because each one is looked up from the top of the table.
const PageItemField kPageItemFields[] = {
    pageText("user_item_id", "userItemId", &LibraryItem::userItemId),
    pageText("content_id", "contentId", &LibraryItem::contentId),
    pageText("created_at", "createdAt", &LibraryItem::createdAt),
    pageOptText("activity_at", "activityAt", &LibraryItem::activityAt),
    pageText("title", "title", &LibraryItem::title),
    pageOptText("custom_title", "customTitle", &LibraryItem::customTitle),
    pageText("url", "url", &LibraryItem::url),
    pageText("platform", "platform", &LibraryItem::platform),
    pageOptText("thumbnail_url", "thumbnailUrl", &LibraryItem::thumbnailUrl),
    {"duration_seconds", "durationSeconds", PageFieldKind::number, false, nullptr, nullptr, &LibraryItem::durationSeconds, nullptr},
    pageOptText("transcription_status", "transcriptionStatus", &LibraryItem::transcriptionStatus),
    pageOptText("transcription_error", "transcriptionError", &LibraryItem::transcriptionError),
    pageOptText("transform_skipped_reason", "transformSkippedReason", &LibraryItem::transformSkippedReason),
    pageOptText("transform_failed_at", "transformFailedAt", &LibraryItem::transformFailedAt),
    {"auto_transform", "autoTransform", PageFieldKind::flag, false, nullptr, nullptr, nullptr, &LibraryItem::autoTransform},
    pageOptText("ingest_source", "ingestSource", &LibraryItem::ingestSource),
    pageOptText("media_kind", "mediaKind", &LibraryItem::mediaKind),
    pageOptText("default_output_md", "defaultOutputMd", &LibraryItem::defaultOutputMd),
    pageOptText("default_output_title", "defaultOutputTitle", &LibraryItem::defaultOutputTitle),
    pageOptText("default_output_tldr", "defaultOutputTldr", &LibraryItem::defaultOutputTldr),
    pageOptText("source_snippet", "sourceSnippet", &LibraryItem::sourceSnippet),
    pageOptText("folder_name", "folderName", &LibraryItem::folderName),
    pageOptText("deleted_at", "deletedAt", &LibraryItem::deletedAt),
};
constexpr int kPageItemFieldCount = int(sizeof(kPageItemFields) / sizeof(kPageItemFields[0]));
// The seen mask is a quint32 with one bit per row; a 33rd row would need a shift by 32, which is
// undefined for that width.
static_assert(kPageItemFieldCount <= 32);

// A key the fast reader does not know may still be another spelling of a known field under
// the key rule (say "USER_ITEM_ID"); such a key sends the page to the general reader.
bool pageKeyNamesAField(std::string_view key, std::initializer_list<std::string_view> camelNames)
{
    const bool plain = std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
    if (plain) {
        return false; // a plain key reads as itself, and it is none of the known spellings
    }
    // Latin-1 is enough here, since keyThenColon() lets only ASCII keys through.
    const QString field = convertFromSnakeCase(QString::fromLatin1(key.data(), qsizetype(key.size())));
    for (std::string_view camel : camelNames) {
        if (field == QLatin1StringView(camel.data(), qsizetype(camel.size()))) {
            return true;
        }
    }
    return false;
}

// Reads a library page straight from its bytes into records, in one pass and without a JSON
// document in between, for pages as the service writes them. It declines (none) at anything
// out of the ordinary: malformed or unusual JSON, a key spelled another way, a field twice, a
// value of another type, a missing field. The general reader then reads the page, and gives
// the error if there is one, so both always agree.
class LibraryPageScanner {
public:
    // Keeps pointers into the byte array rather than a copy, so the array must stay alive and
    // unchanged while the scanner is in use.
    explicit LibraryPageScanner(const QByteArray &bytes)
        : m_p(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {
    }

    std::optional<LibraryPage> page()
    {
        // The four flags below record which top-level keys have come, so that a repeat can be told
        // from a first value; only rows has to be present at the end.
        LibraryPage page;
        bool rows = false;
        bool cursor = false;
        bool total = false;
        bool pinned = false;
        if (!take('{')) {
            return std::nullopt;
        }
        if (!peekIs('}')) {
            for (;;) {
                std::string_view key;
                if (!keyThenColon(key)) {
                    return std::nullopt;
                }
                bool ok = true;
                if (key == "rows") {
                    // The flag is tested before the value is read, so a second "rows" is refused
                    // without adding to the first list. The branches below work the same way.
                    ok = !rows && items(page.rows);
                    rows = true;
                } else if (key == "next_cursor" || key == "nextCursor") {
                    ok = !cursor && optText(page.nextCursor);
                    cursor = true;
                } else if (key == "total") {
                    ok = !total && optWhole(page.total);
                    total = true;
                } else if (key == "pinned") {
                    ok = !pinned && optItems(page.pinned);
                    pinned = true;
                } else {
                    ok = !pageKeyNamesAField(key, {"rows", "nextCursor", "total", "pinned"}) && skipValue(0);
                }
                if (!ok) {
                    return std::nullopt;
                }
                // After a comma the loop insists on another key, so a trailing comma as in
                // {"rows":[],} declines: keyThenColon() finds '}' where a quote must be.
                if (take(',')) {
                    continue;
                }
                break;
            }
        }
        if (!take('}') || !rows) {
            return std::nullopt;
        }
        skipSpace();
        // Only white space may follow the closing brace; other bytes after it decline the page
        // even though the object itself was complete.
        if (m_p != m_end) {
            return std::nullopt;
        }
        return page;
    }

private:
    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
    }

    // Moves past white space even when the answer is false, but never past the character it tests.
    // That lets callers try one character after another, as with take(',') and then take('}').
    bool peekIs(char c)
    {
        skipSpace();
        return m_p < m_end && *m_p == c;
    }

    bool take(char c)
    {
        if (!peekIs(c)) {
            return false;
        }
        ++m_p;
        return true;
    }

    // Leaves the cursor in place on a mismatch, so optWhole() and optItems() can try null first
    // and then read a value from the same spot. It skips no white space and does not look at what
    // follows: in "nullx" the word is taken, and the caller then fails on the x. The length is
    // compared first so that memcmp stays inside the input.
    bool takeWord(std::string_view word)
    {
        if (size_t(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0) {
            return false;
        }
        m_p += word.size();
        return true;
    }

    // A key of plain characters (no escapes, no control or non-ASCII characters), then ':'.
    bool keyThenColon(std::string_view &key)
    {
        if (!take('"')) {
            return false;
        }
        // The key becomes a view into the input, with no copy. As escapes are refused, the first
        // quote met is the closing one.
        const char *start = m_p;
        while (m_p < m_end && *m_p != '"') {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c < 0x20 || c >= 0x80 || c == '\\') {
                return false;
            }
            ++m_p;
        }
        if (m_p == m_end) {
            return false;
        }
        key = std::string_view(start, size_t(m_p - start));
        ++m_p;
        return take(':');
    }

    // A string value; the cursor is on its opening quote.
    bool text(QString &out)
    {
        // Steps over the quote without testing it, so each caller must have seen it there first.
        ++m_p;
        const char *start = m_p;
        bool ascii = true;
        // First pass, for the common string without escapes: it runs to the closing quote and
        // converts everything in one go. A backslash ends this pass, and the string is read again
        // from its start by the loop further down.
        while (m_p < m_end && *m_p != '"' && *m_p != '\\') {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c < 0x20) {
                return false;
            }
            // Remembers whether the run was pure ASCII, which lets appendChars() skip UTF-8
            // decoding.
            ascii = ascii && c < 0x80;
            ++m_p;
        }
        if (m_p == m_end) {
            return false;
        }
        if (*m_p == '"') {
            if (!appendChars(out, start, m_p, ascii)) {
                return false;
            }
            ++m_p;
            return true;
        }
        // Escapes: the text is put together piece by piece.
        out.clear();
        m_p = start;
        const char *piece = m_p;
        ascii = true;
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            // A piece ends only at a quote or a backslash. Neither byte can occur inside a
            // multi-byte UTF-8 character, so a piece never cuts a character in two. For ab\ncd the
            // pieces are "ab" and "cd", with the line feed added between them by escape().
            if (c == '"' || c == '\\') {
                QString chars;
                if (!appendChars(chars, piece, m_p, ascii)) {
                    return false;
                }
                out += chars;
                if (c == '"') {
                    ++m_p;
                    return true;
                }
                if (!escape(out)) {
                    return false;
                }
                // escape() has left the cursor after the whole escape, so the next piece starts
                // there, with a fresh ASCII flag of its own.
                piece = m_p;
                ascii = true;
                continue;
            }
            if (c < 0x20) {
                return false;
            }
            ascii = ascii && c < 0x80;
            ++m_p;
        }
        // The input ended before a closing quote.
        return false;
    }

    // Sets out, replacing what it held, which is why the piecewise loop in text() converts into a
    // separate string and then adds that. Malformed UTF-8 returns false, so the page is declined
    // instead of being kept with replacement characters.
    static bool appendChars(QString &out, const char *from, const char *to, bool ascii)
    {
        if (ascii) {
            out = QString::fromLatin1(from, qsizetype(to - from));
            return true;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out = decoder(QByteArrayView(from, qsizetype(to - from)));
        return !decoder.hasError();
    }

    // One escape after its backslash; a \u escape of a surrogate is left to the general reader.
    bool escape(QString &out)
    {
        ++m_p;
        if (m_p == m_end) {
            return false;
        }
        const char c = *m_p++;
        switch (c) {
        case '"': out += QLatin1Char('"'); return true;
        case '\\': out += QLatin1Char('\\'); return true;
        case '/': out += QLatin1Char('/'); return true;
        case 'b': out += QLatin1Char('\b'); return true;
        case 'f': out += QLatin1Char('\f'); return true;
        case 'n': out += QLatin1Char('\n'); return true;
        case 'r': out += QLatin1Char('\r'); return true;
        case 't': out += QLatin1Char('\t'); return true;
        case 'u': {
            // All four hex digits must still be in the input, so the loop below needs no end check
            // of its own.
            if (m_end - m_p < 4) {
                return false;
            }
            char16_t code = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = *m_p++;
                const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                if (digit < 0) {
                    return false;
                }
                code = char16_t(code * 16 + digit);
            }
            // A surrogate is half of a character and means nothing without its partner, while this
            // function sees a single escape at a time.
            if (QChar::isSurrogate(code)) {
                return false;
            }
            out += QChar(code);
            return true;
        }
        default:
            return false;
        }
    }

    // A number in the strict JSON form; whole tells whether it has neither fraction nor exponent.
    bool number(double &value, bool &whole, std::string_view &digits)
    {
        // Checks the grammar by hand before converting, because from_chars does not enforce the
        // JSON form. White space must already be skipped.
        const char *start = m_p;
        if (m_p < m_end && *m_p == '-') {
            ++m_p;
        }
        const auto isDigit = [this] { return m_p < m_end && *m_p >= '0' && *m_p <= '9'; };
        if (!isDigit()) {
            return false;
        }
        // A leading zero stands alone. In "012" the number ends after the 0, and the caller then
        // fails on the 1, where it expects a comma or a closing bracket.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (isDigit()) {
                ++m_p;
            }
        }
        whole = true;
        if (m_p < m_end && *m_p == '.') {
            whole = false;
            ++m_p;
            // JSON wants at least one digit after the point, so "1." is refused; the exponent has
            // the same rule.
            if (!isDigit()) {
                return false;
            }
            while (isDigit()) {
                ++m_p;
            }
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            whole = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-')) {
                ++m_p;
            }
            if (!isDigit()) {
                return false;
            }
            while (isDigit()) {
                ++m_p;
            }
        }
        // Keeps the exact characters, sign included, so that optWhole() can read them again as an
        // integer without going through a double.
        digits = std::string_view(start, size_t(m_p - start));
        // from_chars ignores the locale, so the decimal point is always '.'. A value outside the
        // range of a double, such as 1e999, comes back as an error and declines the page.
        const auto [end, error] = std::from_chars(start, m_p, value);
        return error == std::errc() && end == m_p && std::isfinite(value);
    }

    bool optText(std::optional<QString> &out)
    {
        skipSpace();
        if (m_p < m_end && *m_p == '"') {
            QString value;
            if (!text(value)) {
                return false;
            }
            out = std::move(value);
            return true;
        }
        // Anything that is not a string must be null; a number or an object here makes takeWord()
        // fail.
        out.reset();
        return takeWord("null");
    }

    // A whole number that fits 64 bits, as the general reader's integer fields take it.
    bool optWhole(std::optional<qint64> &out)
    {
        skipSpace();
        if (takeWord("null")) {
            out.reset();
            return true;
        }
        double value = 0;
        bool whole = false;
        std::string_view digits;
        if (!number(value, whole, digits)) {
            return false;
        }
        qint64 n = 0;
        if (whole) {
            // Reads the digits as an integer, because a double is exact only up to 2^53:
            // 9007199254740993 would come out as 9007199254740992.
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (error == std::errc() && end == digits.data() + digits.size()) {
                out = n;
                return true;
            }
        }
        // Reached by forms with a fraction or an exponent and by integers too large for 64 bits.
        // 1e3 passes as 1000, while 1.5 fails the trunc test. The limits are -2^63, allowed, and
        // 2^63, not allowed; they are tested before the cast because converting a double outside
        // that range is undefined.
        if (std::trunc(value) != value || value < -9.2233720368547758e18 || value >= 9.2233720368547758e18) {
            return false;
        }
        out = static_cast<qint64>(value);
        return true;
    }

    // Reads one value into the member that the table row names. The type must match the row's kind
    // exactly: a number in quotes or a 0 for a flag declines the page.
    bool field(LibraryItem &item, const PageItemField &f)
    {
        skipSpace();
        if (m_p == m_end) {
            return false;
        }
        if (*m_p == 'n') {
            // null: none for an optional field; a required one is left to the general reader.
            if (f.required || !takeWord("null")) {
                return false;
            }
            // Required rows have already returned, so the row here has one of the three optional
            // members.
            if (f.optText) {
                (item.*f.optText).reset();
            } else if (f.number) {
                (item.*f.number).reset();
            } else if (f.flag) {
                (item.*f.flag).reset();
            }
            return true;
        }
        switch (f.kind) {
        case PageFieldKind::text:
            if (*m_p != '"') {
                return false;
            }
            if (f.text) {
                return text(item.*f.text);
            } else {
                QString value;
                if (!text(value)) {
                    return false;
                }
                item.*f.optText = std::move(value);
                return true;
            }
        case PageFieldKind::number: {
            double value = 0;
            bool whole = false;
            std::string_view digits;
            // Any finite number will do for these fields; whole and digits matter only to
            // optWhole().
            if (!number(value, whole, digits)) {
                return false;
            }
            item.*f.number = value;
            return true;
        }
        case PageFieldKind::flag:
            if (takeWord("true")) {
                item.*f.flag = true;
                return true;
            }
            if (takeWord("false")) {
                item.*f.flag = false;
                return true;
            }
            return false;
        }
        return false;
    }

    // Reads one record in three steps: opening brace, keys in any order, then a check that the
    // required ones came. Optional fields that are missing keep the value of a fresh LibraryItem.
    bool item(LibraryItem &item)
    {
        if (!take('{')) {
            return false;
        }
        quint32 seen = 0;
        if (!peekIs('}')) {
            for (;;) {
                std::string_view key;
                if (!keyThenColon(key)) {
                    return false;
                }
                int found = -1;
                for (int i = 0; i < kPageItemFieldCount; ++i) {
                    if (key == kPageItemFields[i].wire || key == kPageItemFields[i].camel) {
                        found = i;
                        break;
                    }
                }
                if (found >= 0) {
                    // The repeat test comes before field(), so a second value never overwrites the
                    // first. For "title", row 4 of the table, the bit is 1u << 4 = 16.
                    if ((seen & (1u << found)) || !field(item, kPageItemFields[found])) {
                        return false;
                    }
                    // An optional field given as null counts as seen too, so a later value for the
                    // same key is still a repeat.
                    seen |= 1u << found;
                } else if (!unknownItemKey(key) || !skipValue(0)) {
                    return false;
                }
                if (take(',')) {
                    continue;
                }
                break;
            }
        }
        if (!take('}')) {
            return false;
        }
        for (int i = 0; i < kPageItemFieldCount; ++i) {
            if (kPageItemFields[i].required && !(seen & (1u << i))) {
                return false;
            }
        }
        return true;
    }

    // True when the key may be read over. The caller has already compared it with both spellings
    // in the table, so a key of only lower-case letters and digits cannot name a field; other keys
    // are converted and compared with the camel names.
    static bool unknownItemKey(std::string_view key)
    {
        const bool plain = std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
        if (plain) {
            return true;
        }
        const QString field = convertFromSnakeCase(QString::fromLatin1(key.data(), qsizetype(key.size())));
        for (const PageItemField &f : kPageItemFields) {
            if (field == QLatin1StringView(f.camel.data(), qsizetype(f.camel.size()))) {
                return false;
            }
        }
        return true;
    }

    // Reads an array of records and stops at the first bad one. The room reserved is worked out
    // from all the bytes still unread, so 100000 bytes give room for 196 records; it is only an
    // estimate, and the list still grows if the records turn out shorter.
    bool items(QList<LibraryItem> &out)
    {
        if (!take('[')) {
            return false;
        }
        if (take(']')) {
            return true;
        }
        // About 500 bytes a record: room for all of them at once.
        out.reserve(qsizetype((m_end - m_p) / 512) + 1);
        for (;;) {
            // A new record each time round, so that an optional field missing from one item cannot
            // carry over from the item before.
            LibraryItem record;
            if (!item(record)) {
                return false;
            }
            out.append(std::move(record));
            if (take(',')) {
                continue;
            }
            return take(']');
        }
    }

    // Keeps null and an empty array apart: null gives none, [] gives a list with no items.
    bool optItems(std::optional<QList<LibraryItem>> &out)
    {
        skipSpace();
        if (takeWord("null")) {
            out.reset();
            return true;
        }
        QList<LibraryItem> list;
        if (!items(list)) {
            return false;
        }
        out = std::move(list);
        return true;
    }

    // Any value, read over; nesting deeper than any page goes to the general reader.
    bool skipValue(int depth)
    {
        // The function calls itself for each nested value, so the limit also bounds the stack that
        // the input can use up. Callers start at 0; values at depth 64 are still read, and one at
        // 65 declines the page.
        if (depth > 64) {
            return false;
        }
        skipSpace();
        if (m_p == m_end) {
            return false;
        }
        switch (*m_p) {
        case '"': {
            // A skipped string is still decoded in full, so a bad escape or malformed UTF-8 in an
            // unknown field declines the page just as it would in a known one.
            QString ignored;
            return text(ignored);
        }
        case '{':
            ++m_p;
            if (take('}')) {
                return true;
            }
            for (;;) {
                std::string_view key;
                // Keys inside a skipped object are held to the same plain form as the others, so
                // an escaped or non-ASCII key at any level declines the page.
                if (!keyThenColon(key) || !skipValue(depth + 1)) {
                    return false;
                }
                if (take(',')) {
                    continue;
                }
                return take('}');
            }
        case '[':
            ++m_p;
            if (take(']')) {
                return true;
            }
            for (;;) {
                if (!skipValue(depth + 1)) {
                    return false;
                }
                if (take(',')) {
                    continue;
                }
                return take(']');
            }
        case 't':
            return takeWord("true");
        case 'f':
            return takeWord("false");
        case 'n':
            return takeWord("null");
        // Whatever is left must be a number; number() checks the first character itself and
        // refuses anything else.
        default: {
            double value = 0;
            bool whole = false;
            std::string_view digits;
            return number(value, whole, digits);
        }
        }
    }

    // The next unread byte. m_end is one past the last byte and is never read, so each look at
    // *m_p has to come after a check against it.
    const char *m_p;
    const char *m_end;
};

} // namespace

LibraryPage LibraryPage::fromJsonBytes(const QByteArray &bytes)
{
    // None means only that the scanner declined, not that the page is bad. Nothing it had read is
    // kept, and the untouched bytes are read again from the start below.
    if (std::optional<LibraryPage> page = LibraryPageScanner(bytes).page()) {
        // The move hands over the row lists without copying them, since *page only refers to the
        // value inside the optional.
        return std::move(*page);
    }
    return fromJson(parseJsonObject(bytes));
}

} // namespace quillary
