// Inline marks: escapes, inline code, bold italic, bold, strikethrough, underline, highlight,
// italic and links inside one block's text.

#include "markdown/InlineSyntax.h"
#include "markdown/MarkdownDocument.h"

#include <QRegularExpression>

#include <array>
#include <string_view>

namespace quillary::MarkdownDocument {

namespace {

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

enum MarkKind {
    kEscape,
    kCode,
    kBoldItalic,
    kBold,
    kStrike,
    kUnderline,
    kHighlight,
    // A closing and reopening italic pair, "*a**b*", is one italic run "ab". (Adjacent runs of
    // the other marks, "**a****b**", merge by themselves: both spans get the same attributes.)
    // Before italic: where both start, the pair is not an italic around bold.
    kItalicMerge,
    kItalic,
    kLink,
    kMarkCount,
};

struct InlinePatterns {
    std::array<QRegularExpression, kMarkCount> marks;
};

const InlinePatterns &patterns()
{
    static const InlinePatterns p = [] {
        InlinePatterns result;
        // Inside a mark or a link's text an escape is one character, so that the delimiters the
        // writer escapes there ("**a\*b**", "[\[PDF\] report](u)") stay inside their mark: a
        // backslash before an escapable character is that escape and never lets the character
        // close the mark; any other backslash is itself.
        const QString escapable = QStringLiteral("[\\\\*_~+=`\\[\\]]");
        const QString unit = QStringLiteral("\\\\") + escapable + QStringLiteral("|\\\\(?!") + escapable + u')';
        // A whole link is one piece of a mark's text too, so that a mark around a link ends after
        // its target, whatever the target holds ("*[x](https://a.test/*b)*"). Its text may hold
        // no "[" but an escaped one, which keeps the search linear.
        const QString link = QStringLiteral("\\[(?:[^\\[\\]\\\\\\n]|") + unit + QStringLiteral(")+\\]\\([^)\\s]+\\)");
        const auto inner = [&unit, &link](const char *delimiter, const QString &extra = {}) {
            return QStringLiteral("((?:") + link + QStringLiteral("|[^%1\\n\\\\]|").arg(QLatin1String(delimiter)) + unit
                   + extra + QStringLiteral(")+?)");
        };
        // A star mark inside the other star mark, "**a *b* c**" and "*a **b** c*", whatever
        // stands between them ("*~~**x**~~*"): one piece of the outer mark's text, read again
        // inside it. It starts with the outer mark's own delimiter, which nothing else in the
        // outer text may hold, so it adds no second way to read the same text.
        const auto starUnit = [&unit, &link](const char *delimiter) {
            return QStringLiteral("|%1(?=\\S)(?:").arg(QLatin1String(delimiter)) + link + QStringLiteral("|[^*\\n\\\\]|")
                   + unit + QStringLiteral(")+?(?<=\\S)%1").arg(QLatin1String(delimiter));
        };
        // Escapes and code spans are searched by findInlineEscape and findCodeSpan, which
        // find what their two patterns here match.
        const QString patternsText[kMarkCount] = {
            QStringLiteral("\\\\([\\\\*_~+=`\\[\\]])"),
            // One backquote as the dialect always had it; a longer run for code that holds
            // backquotes itself (the writer picks a run the text does not contain).
            QStringLiteral("`([^`\\n]+)`|(?<!`)(`{2,})(?!`)([^\\n]+?)(?<!`)\\2(?!`)"),
            QStringLiteral("\\*\\*\\*(?=\\S)") + inner("*") + QStringLiteral("(?<=\\S)\\*\\*\\*"),
            QStringLiteral("\\*\\*(?=\\S)") + inner("*", starUnit("\\*")) + QStringLiteral("(?<=\\S)\\*\\*"),
            QStringLiteral("~~(?=\\S)") + inner("~") + QStringLiteral("(?<=\\S)~~"),
            QStringLiteral("\\+\\+(?=\\S)") + inner("+") + QStringLiteral("(?<=\\S)\\+\\+"),
            QStringLiteral("==(?=\\S)") + inner("=") + QStringLiteral("(?<=\\S)=="),
            // The pair may end where a bold run begins, as an italic run does.
            QStringLiteral("(?<!\\*)\\*(?=\\S)") + inner("*") + QStringLiteral("(?<=\\S)\\*\\*(?=\\S)") + inner("*")
                + QStringLiteral("(?<=\\S)\\*(?:(?!\\*)|(?=\\*\\*\\*?[^\\s*]))"),
            // An italic run may end where a bold or bold italic one begins, "*a***b**": the
            // closing star and the opening ones are one run of delimiters, split as they pair.
            QStringLiteral("(?<!\\*)\\*(?=\\S)") + inner("*", starUnit("\\*\\*"))
                + QStringLiteral("(?<=\\S)\\*(?:(?!\\*)|(?=\\*\\*\\*?[^\\s*]))"),
            QStringLiteral("\\[((?:[^\\]\\\\]|") + unit + QStringLiteral(")+)\\]\\(([^)\\s]+)\\)"),
        };
        for (int i = 0; i < kMarkCount; ++i) {
            result.marks[size_t(i)] = QRegularExpression(patternsText[i], kUnicode);
            result.marks[size_t(i)].optimize();
        }
        return result;
    }();
    return p;
}

// The given ASCII characters as a table of flags: one look-up per character of a note's text.
constexpr std::array<bool, 128> asciiSet(std::u16string_view characters)
{
    std::array<bool, 128> set{};
    for (char16_t c : characters) {
        set[c] = true;
    }
    return set;
}

// The characters that could start one of the marks; text without any is taken as it is.
constexpr std::array<bool, 128> kMarkTriggers = asciiSet(u"\\`*~+=[");

bool mayHoldMarks(QStringView text)
{
    const char16_t *chars = text.utf16();
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        if (chars[i] < 128 && kMarkTriggers[chars[i]]) {
            return true;
        }
    }
    return false;
}

// The characters the runs every match of some pattern holds are made of (see lastRequired).
constexpr std::array<bool, 128> kRequiredCharacters = asciiSet(u"\\`*~+=(");

struct Found {
    bool valid = false; // false: must be searched again
    bool none = false;  // searched, no match in the rest
    qsizetype start = 0; // absolute offsets in the text
    qsizetype end = 0;
    qsizetype base = 0; // where the searched rest began
    InlineMatch match;  // in offsets from base
};

// nested: the base is a mark's, not the block's own attributes.
MDAttributes markAttributes(int kind, const MDAttributes &base, const QString &link, bool nested = false)
{
    MDAttributes a = base;
    const MDFont baseFont = base.font.value_or(satoshiFont(16, MDFontWeight::regular));
    switch (kind) {
    case kCode: {
        // Inside bold or italic marks the code keeps the trait, as the editor's bold on code
        // does; inside a highlight it keeps the highlight's background.
        // (A heading's weight or a quote's slant is the block's, not a mark.)
        MDFont code = MDFont::monospacedSystem(baseFont.size - 2, MDFontWeight::regular);
        const std::optional<MDFont> &blockFace =
            nested ? sharedBlockAttributes(mdBlockTypeOrBody(base.block), 0)->font : base.font;
        if (nested && base.font && base.font != blockFace) {
            if (base.font->isBold() && !(blockFace && blockFace->isBold())) {
                code = fontWithTrait(2, true, code).value_or(code);
            }
            if (base.font->isItalic() && !(blockFace && blockFace->isItalic())) {
                code = fontWithTrait(1, true, code).value_or(code);
            }
        }
        a.font = code;
        if (!base.highlight) {
            a.background = codeBackgroundColor();
        }
        a.inlineCode = true;
        break;
    }
    case kBoldItalic:
        a.font = italicFont(boldFont(baseFont));
        break;
    case kBold:
        a.font = boldFont(baseFont);
        break;
    case kStrike:
        a.strikethrough = 1;
        break;
    case kUnderline:
        a.underline = 1;
        break;
    case kHighlight:
        a.highlight = true;
        a.background = highlightBackgroundColor();
        a.foreground = highlightTextColor();
        break;
    case kItalic:
        a.font = italicFont(baseFont);
        break;
    case kLink:
        a.foreground = linkColor();
        a.underline = 1;
        a.linkURL = link;
        break;
    default:
        break;
    }
    return a;
}

// How deep marks are read inside marks: the editor writes at most five around a link on code.
constexpr int kMaxNesting = 8;

// A link's text that is one code span, as a link on code is written ("[`code`](u)"): the span's
// text, unescaped. Marks go around the whole link, and backquotes in a link's text beside other
// text are that text, as they always were.
// (searched: the same text as the patterns search it.)
std::optional<QString> wholeCodeSpan(QStringView text, QStringView searched)
{
    if (text.size() < 3 || text.front() != u'`' || text.back() != u'`') {
        return std::nullopt;
    }
    const InlineMatch code = findCodeSpan(searched, true);
    if (!code.found() || code.end != text.size()) {
        return std::nullopt;
    }
    const auto group = [&](int k) { return text.mid(code.groups[size_t(k)].first, code.groups[size_t(k)].second); };
    return unescapeInline(codeSpanText(group(1), group(3)));
}

void scanMarks(MDAttributedString &result, QStringView s, QStringView subject,
               const MDAttributedString::SharedAttributes &shared, int depth);

// The attributes of a mark without a link on a shared base, made once per base and kind: the
// marks of a note are a few looks on a few block styles, and a value made for each would be
// an allocation per mark. An entry keeps its base alive, so that no other value can take the
// address it is found by.
MDAttributedString::SharedAttributes sharedMarkAttributes(int kind, const MDAttributedString::SharedAttributes &base,
                                                          bool nested = false)
{
    struct Entry {
        MDAttributedString::SharedAttributes base;
        int kind = -1;
        bool nested = false;
        MDAttributedString::SharedAttributes value;
    };
    constexpr size_t kSlots = 64;
    thread_local std::array<Entry, kSlots> cache;
    Entry &entry = cache[((quintptr(base.get()) >> 4) * 31 + size_t(kind) * 2 + size_t(nested)) % kSlots];
    if (entry.base != base || entry.kind != kind || entry.nested != nested) {
        entry = Entry{base, kind, nested, std::make_shared<const MDAttributes>(markAttributes(kind, *base, {}, nested))};
    }
    return entry.value;
}

void appendUnescaped(MDAttributedString &result, QStringView text, const MDAttributedString::SharedAttributes &attributes)
{
    if (text.contains(u'\\')) {
        result.append(unescapeInline(text), attributes);
    } else {
        result.append(text, attributes);
    }
}

// The text inside a mark, read with the mark's attributes as its base: marks nest, "**~~x~~**"
// is bold and struck, and "*[x](u)*" an italic link.
void appendNested(MDAttributedString &result, QStringView inner, QStringView innerSubject,
                  const MDAttributedString::SharedAttributes &attributes, int depth)
{
    if (depth >= kMaxNesting || !mayHoldMarks(inner)) {
        appendUnescaped(result, inner, attributes);
        return;
    }
    scanMarks(result, inner, innerSubject, attributes, depth + 1);
}

} // namespace

bool isInlineEscapable(QChar c)
{
    switch (c.unicode()) {
    case u'\\':
    case u'*':
    case u'_':
    case u'~':
    case u'+':
    case u'=':
    case u'`':
    case u'[':
    case u']':
        return true;
    default:
        return false;
    }
}

bool isValidUtf16(QStringView text)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    for (; p < end; ++p) {
        if ((*p & 0xF800) != 0xD800) {
            continue; // not a surrogate
        }
        // A high surrogate followed by a low one; a low one on its own is not valid.
        if (*p >= 0xDC00 || p + 1 == end || (p[1] & 0xFC00) != 0xDC00) {
            return false;
        }
        ++p;
    }
    return true;
}

QString unescapeInline(QStringView text)
{
    if (!text.contains(u'\\')) {
        return text.toString();
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && isInlineEscapable(text[i + 1])) {
            out.append(text[i + 1]);
            ++i;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

QString codeSpanText(const QRegularExpressionMatch &match)
{
    return codeSpanText(match.capturedView(1), match.capturedView(3));
}

namespace {

QStringView codeSpanView(QStringView single, QStringView longer)
{
    if (!single.isEmpty()) {
        return single;
    }
    // The writer pads a longer run with one space on each side.
    if (longer.size() >= 2 && longer.startsWith(u' ') && longer.endsWith(u' ')
        && longer.count(u' ') != longer.size()) {
        return longer.mid(1, longer.size() - 2);
    }
    return longer;
}

} // namespace

QString codeSpanText(QStringView single, QStringView longer)
{
    return codeSpanView(single, longer).toString();
}

// The two inline forms searched most often are found here rather than by patterns: each
// search by a pattern costs an allocation of the matcher's working memory, which grows
// dearer as a long note's parse fills the heap.
InlineMatch findInlineEscape(QStringView text)
{
    const char16_t *c = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (c[i] == u'\\' && isInlineEscapable(QChar(c[i + 1]))) {
            InlineMatch match;
            match.start = i;
            match.end = i + 2;
            match.groups[0] = {i, 2};
            match.groups[1] = {i + 1, 1};
            return match;
        }
    }
    return {};
}

InlineMatch findCodeSpan(QStringView text, bool anchored)
{
    const char16_t *c = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n && (i == 0 || !anchored); ++i) {
        if (c[i] != u'`') {
            continue;
        }
        // One backquote around text without one.
        qsizetype j = i + 1;
        while (j < n && c[j] != u'`' && c[j] != u'\n') {
            ++j;
        }
        if (j > i + 1 && j < n && c[j] == u'`') {
            InlineMatch match;
            match.start = i;
            match.end = j + 1;
            match.groups[0] = {i, j + 1 - i};
            match.groups[1] = {i + 1, j - i - 1};
            return match;
        }
        // A whole run of two or more, closed by the next whole run of the same length.
        if (i > 0 && c[i - 1] == u'`') {
            continue;
        }
        qsizetype k = i;
        while (k < n && c[k] == u'`') {
            ++k;
        }
        const qsizetype run = k - i;
        if (run < 2 || k == n || c[k] == u'\n') {
            continue;
        }
        for (qsizetype e = k + 1; e < n && c[e] != u'\n';) {
            if (c[e] != u'`') {
                ++e;
                continue;
            }
            qsizetype m = e;
            while (m < n && c[m] == u'`') {
                ++m;
            }
            if (m - e == run) {
                InlineMatch match;
                match.start = i;
                match.end = m;
                match.groups[0] = {i, m - i};
                match.groups[2] = {i, run};
                match.groups[3] = {k, e - k};
                return match;
            }
            e = m;
        }
    }
    return {};
}

namespace {

// The match of a pattern in the offsets of the text it searched.
InlineMatch fromPattern(const QRegularExpressionMatch &match)
{
    InlineMatch result;
    if (!match.hasMatch()) {
        return result;
    }
    result.start = match.capturedStart(0);
    result.end = match.capturedEnd(0);
    for (int k = 0; k <= std::min(match.lastCapturedIndex(), 3); ++k) {
        if (match.capturedStart(k) >= 0) {
            result.groups[size_t(k)] = {match.capturedStart(k), match.capturedLength(k)};
        }
    }
    return result;
}

// Reads the marks of s (subject: the same text as the patterns search it) onto result, each
// piece on the base attributes shared.
void scanMarks(MDAttributedString &result, QStringView s, QStringView subject,
               const MDAttributedString::SharedAttributes &shared, int depth)
{
    const MDAttributes &base = *shared;
    const InlinePatterns &p = patterns();
    const auto options = QRegularExpression::DontCheckSubjectStringMatchOption;
    std::array<Found, kMarkCount> found;
    qsizetype pos = 0;
    const qsizetype n = s.size();
    // Where the last run of characters that every match of a pattern holds starts: from
    // past it on, the pattern finds nothing and is not run. "**" for bold, "](" for a link...
    std::array<qsizetype, kMarkCount> lastRequired;
    lastRequired.fill(-1);
    const char16_t *chars = s.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = chars[i];
        if (c >= 128 || !kRequiredCharacters[c]) {
            continue;
        }
        const bool doubled = i > 0 && chars[i - 1] == c;
        switch (c) {
        case u'\\': lastRequired[kEscape] = i; break;
        case u'`': lastRequired[kCode] = i; break;
        case u'*':
            lastRequired[kItalic] = i;
            if (doubled) {
                lastRequired[kBold] = lastRequired[kItalicMerge] = i - 1;
                if (i > 1 && chars[i - 2] == c) {
                    lastRequired[kBoldItalic] = i - 2;
                }
            }
            break;
        case u'~':
            if (doubled) {
                lastRequired[kStrike] = i - 1;
            }
            break;
        case u'+':
            if (doubled) {
                lastRequired[kUnderline] = i - 1;
            }
            break;
        case u'=':
            if (doubled) {
                lastRequired[kHighlight] = i - 1;
            }
            break;
        case u'(':
            if (i > 0 && chars[i - 1] == u']') {
                lastRequired[kLink] = i - 1;
            }
            break;
        default:
            break;
        }
    }
    const auto noMatch = [&](int k) { return lastRequired[size_t(k)] < pos; };
    auto take = [&](Found &f, const InlineMatch &match) {
        f.valid = true;
        f.base = pos;
        f.none = !match.found();
        if (!f.none) {
            f.start = pos + match.start;
            f.end = pos + match.end;
        }
        f.match = match;
    };
    const auto search = [&](int k, QStringView rest, bool anchored) {
        switch (k) {
        case kEscape:
            return findInlineEscape(rest);
        case kCode:
            return findCodeSpan(rest, anchored);
        default:
            return fromPattern(p.marks[size_t(k)].match(
                rest, 0, QRegularExpression::NormalMatch,
                anchored ? options | QRegularExpression::AnchorAtOffsetMatchOption : options));
        }
    };
    // A group of the found match, in the text itself and as the patterns search it.
    const auto group = [&s](const Found &f, int k) {
        return s.mid(f.base + f.match.groups[size_t(k)].first, f.match.groups[size_t(k)].second);
    };
    const auto searched = [&subject](const Found &f, int k) {
        return subject.mid(f.base + f.match.groups[size_t(k)].first, f.match.groups[size_t(k)].second);
    };
    const auto nested = [&](const Found &f, int k, const MDAttributedString::SharedAttributes &attributes) {
        appendNested(result, group(f, k), searched(f, k), attributes, depth);
    };
    while (pos < n) {
        const QStringView rest = subject.mid(pos);
        int chosen = -1;
        for (int k = 0; k < kMarkCount; ++k) {
            Found &f = found[size_t(k)];
            if (f.valid && !f.none && f.start < pos) {
                f.valid = false;
            }
            if (!f.valid && noMatch(k)) {
                f.valid = true;
                f.none = true;
                f.base = pos;
            } else if (!f.valid) {
                take(f, search(k, rest, false));
            }
            if (!f.none && (chosen < 0 || f.start < found[size_t(chosen)].start)) {
                chosen = k;
            }
        }
        if (chosen < 0) {
            result.append(s.mid(pos), shared);
            break;
        }
        const Found &f = found[size_t(chosen)];
        if (f.start > pos) {
            result.append(s.mid(pos, f.start - pos), shared);
        }
        switch (chosen) {
        case kEscape:
            result.append(group(f, 1), shared);
            break;
        case kCode:
            appendUnescaped(result, codeSpanView(group(f, 1), group(f, 3)), sharedMarkAttributes(kCode, shared, depth > 0));
            break;
        case kLink: {
            const MDAttributes link = markAttributes(kLink, base, group(f, 2).toString());
            if (const std::optional<QString> code = wholeCodeSpan(group(f, 1), searched(f, 1))) {
                result.append(*code, markAttributes(kCode, link, {}, true));
            } else {
                result.append(unescapeInline(group(f, 1)), link);
            }
            break;
        }
        case kItalicMerge: {
            const MDAttributedString::SharedAttributes italic = sharedMarkAttributes(kItalic, shared);
            nested(f, 1, italic);
            nested(f, 2, italic);
            break;
        }
        default:
            nested(f, 1, sharedMarkAttributes(chosen, shared));
            break;
        }
        const qsizetype end = f.end;
        pos = end;
        // A pattern that looks behind its first character can match at the new start once the
        // character before it is cut away. Only that one position can change: every later
        // position sees the same text as before.
        if (end < n && end > 0) {
            const QChar before = s[end - 1];
            const int sensitive[] = {before == u'*' ? int(kItalic) : -1, before == u'*' ? int(kItalicMerge) : -1,
                                     before == u'`' ? int(kCode) : -1};
            for (int k : sensitive) {
                Found &g = found[size_t(std::max(k, 0))];
                if (k < 0 || !g.valid || (!g.none && g.start == pos) || noMatch(k)) {
                    continue;
                }
                const InlineMatch anchored = search(k, subject.mid(pos), true);
                if (anchored.found()) {
                    take(g, anchored);
                }
            }
        }
    }
}

} // namespace

MDAttributedString applyInlineMarks(QStringView text, MDBlockType type)
{
    MDAttributedString result;
    appendInlineMarks(result, text, type, 0);
    return result;
}

MDAttributedString applyInlineMarksAt(QStringView text, MDBlockType type, int indent)
{
    MDAttributedString result;
    appendInlineMarks(result, text, type, indent);
    return result;
}

void appendInlineMarks(MDAttributedString &result, QStringView text, MDBlockType type, int indent)
{
    const MDAttributedString::SharedAttributes shared = sharedBlockAttributes(type, isTextBlock(type) ? indent : 0);
    if (type == MDBlockType::raw || type == MDBlockType::code || !mayHoldMarks(text)) {
        result.append(text, shared);
        return;
    }
    const QStringView s = text;
    // The patterns refuse text that is not valid UTF-16 and would find no mark at all in a line
    // with a lone surrogate (its escapes then came back doubled at every save). They search a
    // copy with each lone surrogate made U+FFFD, one unit for one so that every offset holds,
    // and what they find is taken from the text itself. Checked once here, not by each search.
    QString repaired;
    if (!isValidUtf16(s)) {
        repaired = s.toString();
        for (qsizetype i = 0; i < repaired.size(); ++i) {
            const QChar c = repaired[i];
            if (c.isHighSurrogate() && i + 1 < repaired.size() && repaired[i + 1].isLowSurrogate()) {
                ++i;
            } else if (c.isSurrogate()) {
                repaired[i] = QChar::ReplacementCharacter;
            }
        }
    }
    const QStringView subject = repaired.isNull() ? s : QStringView(repaired);
    scanMarks(result, s, subject, shared, 0);
}

void tableCellFont(MDAttributedString &text, qsizetype start, qsizetype length, bool bold)
{
    text.modifyAttributes(start, length, [bold](MDAttributes &a) {
        if (!a.font) {
            return;
        }
        MDFont font = a.font->size > 0 ? *a.font : satoshiFont(13, MDFontWeight::regular);
        font.size = 13;
        if (bold) {
            font = boldFont(font);
        }
        a.font = font;
    });
}

} // namespace quillary::MarkdownDocument
