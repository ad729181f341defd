// Writing one line of editor text: its runs of equal marks, escaped and wrapped, behind the
// block marker.

#include "markdown/InlineSyntax.h"
#include "markdown/LineForm.h"
#include "markdown/MarkdownDocument.h"

#include <algorithm>
#include <array>

namespace quillary::MarkdownDocument {

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView trimSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text[start])) {
        ++start;
    }
    while (end > start && isSpaceOrTab(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

namespace {

bool isHeading(MDBlockType type)
{
    return type == MDBlockType::h1 || type == MDBlockType::h2 || type == MDBlockType::h3;
}

Marks marksOf(const MDAttributes &a, MDBlockType type)
{
    Marks m;
    if (type == MDBlockType::raw || type == MDBlockType::code) {
        return m;
    }
    // Inline code keeps the marks the editor lets a user put on it (a link, bold, a
    // strikethrough...): they are written around the code span.
    m.code = a.inlineCode;
    if (a.font) {
        m.bold = a.font->isBold() && !isHeading(type);
        m.italic = a.font->isItalic() && type != MDBlockType::quote;
    }
    m.struck = a.strikethrough != 0 && type != MDBlockType::todoDone;
    m.link = a.linkURL;
    m.underlined = a.underline != 0 && !m.link;
    m.highlighted = a.highlight;
    return m;
}

// A character the reader never takes as part of a mark: what may stand beside a marked piece
// without changing how the piece reads.
bool isQuiet(QChar c)
{
    switch (c.unicode()) {
    case u'\\':
    case u'*':
    case u'`':
    case u'[':
    case u']':
    case u'~':
    case u'+':
    case u'=':
        return false;
    default:
        return true;
    }
}

// Text without any character of a mark: inside a mark's delimiters it reads as itself.
bool isInert(QStringView text)
{
    return std::all_of(text.begin(), text.end(), isQuiet);
}

// Unmarked text whose ordinary escaping reads back as itself: backslashes and stars are escaped
// pair by pair, and nothing in it could open inline code, a link or a marker pair.
bool isPlainlyReadable(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'`' || c == u'[') {
            return false;
        }
        if ((c == u'=' || c == u'+' || c == u'~') && i + 1 < n && text[i + 1] == c) {
            return false;
        }
    }
    return true;
}

// Marker pairs ("==", "++", "~~") that stand between two non-space characters are escaped;
// with escapeBackslashAndStar, every backslash and star too. One pass: escaping a backslash or
// a star never changes whether a pair's neighbours are white space.
void appendPairsEscaped(QString &out, QStringView text, bool escapeBackslashAndStar)
{
    const qsizetype n = text.size();
    const char16_t *const chars = text.utf16();
    qsizetype copied = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = chars[i];
        bool pair = false;
        switch (c) {
        case u'=':
        case u'+':
        case u'~':
            pair = i + 1 < n && chars[i + 1] == c;
            if (!pair) {
                continue;
            }
            break;
        case u'\\':
        case u'*':
            if (!escapeBackslashAndStar) {
                continue;
            }
            break;
        default:
            continue;
        }
        out.append(text.mid(copied, i - copied));
        if (pair) {
            const bool between = i > 0 && !text[i - 1].isSpace() && i + 2 < n && !text[i + 2].isSpace();
            // "\=\=" between text, "==" beside white space or at an end.
            for (int k = 0; k < 2; ++k) {
                if (between) {
                    out += u'\\';
                }
                out += c;
            }
            ++i;
        } else {
            out += u'\\';
            out += c;
        }
        copied = i + 1;
    }
    out.append(text.mid(copied));
}

// The dialect's escaping: backslashes, stars and marker pairs between text. Strict escaping,
// for the lines that would not read back otherwise, escapes every character the reader
// unescapes.
void appendEscaped(QString &out, QStringView text, bool strict)
{
    if (!strict) {
        appendPairsEscaped(out, text, true);
        return;
    }
    for (QChar c : text) {
        if (isInlineEscapable(c)) {
            out += u'\\';
        }
        out += c;
    }
}

// Inline code: one backquote as the dialect always wrote it; text that holds backquotes gets
// a longer run that it does not contain, padded with a space on each side. A backslash before
// a character the reader unescapes is doubled so that the text reads back as it is. Inside a
// link's text the brackets are escaped, so that the link's text ends at its own "]".
void appendCode(QString &out, QStringView text, bool inLink, bool strict)
{
    qsizetype longestRun = 0;
    std::vector<bool> runs;
    if (text.contains(u'`')) {
        runs.assign(size_t(text.size()) + 2, false);
        for (qsizetype i = 0; i < text.size();) {
            if (text[i] != u'`') {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < text.size() && text[j] == u'`') {
                ++j;
            }
            runs[size_t(j - i)] = true;
            longestRun = std::max(longestRun, j - i);
            i = j;
        }
    }
    qsizetype fence = 1;
    if (longestRun > 0) {
        fence = 2;
        while (size_t(fence) < runs.size() && runs[size_t(fence)]) {
            ++fence;
        }
    }
    out.append(QString(fence, u'`'));
    if (fence > 1) {
        out += u' ';
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Strict escaping (code inside marks whose delimiters it holds, "**`a*b`**") escapes
        // every character the reader unescapes but the backquote, which ends the span.
        if ((text[i] == u'\\' && i + 1 < text.size() && isInlineEscapable(text[i + 1]))
            || (inLink && (text[i] == u'[' || text[i] == u']'))
            || (strict && text[i] != u'`' && isInlineEscapable(text[i]))) {
            out += u'\\';
        }
        out += text[i];
    }
    if (fence > 1) {
        out += u' ';
    }
    out.append(QString(fence, u'`'));
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Link targets are written so that the reader's pattern (no ")" and no white space) takes
// them whole, and so that the address parses strictly and opens: parentheses, white space,
// controls, the characters an address may not hold as they are ("\", "<", ">", "|", "{",
// "}", "^", "`", '"') and a "%" that starts no escape go as their UTF-8 bytes, percent-encoded.
bool isEncodedInLinkTarget(QStringView url, qsizetype i)
{
    const QChar c = url[i];
    switch (c.unicode()) {
    case u'(':
    case u')':
    case u'\\':
    case u'<':
    case u'>':
    case u'|':
    case u'{':
    case u'}':
    case u'^':
    case u'`':
    case u'"':
        return true;
    case u'%':
        return !(i + 2 < url.size() && isHexDigit(url[i + 1]) && isHexDigit(url[i + 2]));
    default:
        return c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f;
    }
}

void appendLinkTarget(QString &out, QStringView url)
{
    for (qsizetype i = 0; i < url.size(); ++i) {
        if (isEncodedInLinkTarget(url, i)) {
            for (char byte : QString(url[i]).toUtf8()) {
                out += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QChar(u'0')).toUpper();
            }
        } else {
            out += url[i];
        }
    }
}

// How one written run reads back: known when it reads as the run it came from whatever stands
// around it, provided the characters beside its marked piece [markStart, markEnd) are quiet.
struct WrittenRun {
    bool known = false;
    qsizetype markStart = -1;
    qsizetype markEnd = -1;
};

// The delimiters around a marked piece: bold innermost, then italic, strikethrough, underline,
// and highlight outermost. Bold italic is thus three stars, and bold in a highlight "==**x**==".
// Imported notes put the strikethrough inside the stars ("***~~x~~***").
void appendDelimiters(QString &out, const Marks &marks, bool opening, MarkOrder order)
{
    const bool struckInside = order == MarkOrder::struckInnermost;
    const std::array<std::pair<bool, QStringView>, 6> inward = {{
        {marks.highlighted, u"=="},
        {marks.underlined, u"++"},
        {marks.struck && !struckInside, u"~~"},
        {marks.italic, u"*"},
        {marks.bold, u"**"},
        {marks.struck && struckInside, u"~~"},
    }};
    for (size_t i = 0; i < inward.size(); ++i) {
        const auto &[set, delimiter] = inward[opening ? i : inward.size() - 1 - i];
        if (set) {
            out += delimiter;
        }
    }
}

WrittenRun appendRun(QString &out, const Marks &marks, QStringView text, MDBlockType type, bool strict, MarkOrder order)
{
    if (type == MDBlockType::raw || type == MDBlockType::code) {
        out += text;
        return {true};
    }
    const qsizetype at = out.size();
    const int wraps = int(marks.bold) + int(marks.italic) + int(marks.struck) + int(marks.underlined)
                      + int(marks.highlighted);
    if (marks.code) {
        // Code innermost, then its link, then the other marks: "**[`x`](u)**". The code span
        // starts and ends with a backquote, so the marks touch it whatever its text.
        if (wraps > 0) {
            appendDelimiters(out, marks, true, order);
        }
        if (marks.link) {
            out += u'[';
        }
        appendCode(out, text, marks.link.has_value(), strict);
        if (marks.link) {
            out += QStringLiteral("](");
            appendLinkTarget(out, *marks.link);
            out += u')';
        }
        if (wraps > 0) {
            appendDelimiters(out, marks, false, order);
        }
        const bool plainCode = wraps == 0 && !marks.link && !text.contains(u'`') && !text.contains(u'\\');
        return {plainCode, at, out.size()};
    }
    const bool blank = trimmedLine(text).isEmpty();
    if (marks.link) {
        const bool wrapped = wraps > 0 && !blank;
        if (wrapped) {
            appendDelimiters(out, marks, true, order);
        }
        out += u'[';
        appendEscaped(out, text, strict);
        out += QStringLiteral("](");
        const qsizetype target = out.size();
        appendLinkTarget(out, *marks.link);
        const qsizetype targetEnd = out.size();
        const bool hasTarget = targetEnd > target;
        out += u')';
        if (wrapped) {
            appendDelimiters(out, marks, false, order);
        }
        // A link whose text and target hold no mark character reads back as itself, and so does
        // such a link inside one mark (or bold italic): a mark around a whole link is that
        // link with the mark.
        const bool oneMark = wraps == 1 || (wraps == 2 && marks.bold && marks.italic);
        const bool known = hasTarget && isInert(text)
                           && (!wrapped || (oneMark && isInert(QStringView(out).sliced(target, targetEnd - target))));
        return {known, at, out.size()};
    }
    if (wraps == 0 || blank) {
        appendEscaped(out, text, strict);
        return {isPlainlyReadable(text)};
    }
    qsizetype lead = 0;
    while (lead < text.size() && text[lead].isSpace()) {
        ++lead;
    }
    qsizetype trail = 0;
    while (trail < text.size() - lead && text[text.size() - 1 - trail].isSpace()) {
        ++trail;
    }
    // All the white space the reader's marks may not start or end with (a no-break space as
    // well as a space) stands outside the delimiters.
    const QStringView core = text.mid(lead, text.size() - lead - trail);
    if (core.isEmpty()) {
        appendEscaped(out, text, strict);
        return {isPlainlyReadable(text)};
    }
    out += text.left(lead);
    const qsizetype markStart = out.size();
    appendDelimiters(out, marks, true, order);
    appendEscaped(out, core, strict);
    appendDelimiters(out, marks, false, order);
    const qsizetype markEnd = out.size();
    out += text.right(trail);
    // One mark, or bold italic (three stars), reads back; other marks do not nest. The mark's
    // text must start and end with a character the reader takes as non-space.
    const bool oneMark = wraps == 1 || (wraps == 2 && marks.bold && marks.italic);
    const bool known = oneMark && isInert(core) && !core.front().isSpace() && !core.back().isSpace();
    return {known, markStart, markEnd};
}

// Appends the written runs to out. Returns whether the written text reads back as the runs by
// construction: every run is known to read as itself and each marked piece has quiet
// neighbours, so that no mark of the reader can start, end or be cut short across pieces.
// Whether a run's written form starts and ends with a single italic star: italic is its
// outermost mark and not bold.
bool isStarOutermost(const LineRun &run, MarkOrder order)
{
    const Marks &m = run.marks;
    if (!m.italic || m.bold || m.highlighted || m.underlined || (m.struck && order == MarkOrder::editor)) {
        return false;
    }
    // A link of white space alone is written without its marks.
    return m.code || !trimmedLine(run.text).isEmpty();
}

// Whether white space of a run would stand outside its delimiters at that end.
bool hasOuterSpace(const LineRun &run, bool front)
{
    if (run.marks.link || run.marks.code || run.text.isEmpty()) {
        return false;
    }
    return (front ? run.text.front() : run.text.back()).isSpace();
}

// Appends the written runs to out. Returns whether the written text reads back as the runs by
// construction: every run is known to read as itself and each marked piece has quiet
// neighbours, so that no mark of the reader can start, end or be cut short across pieces.
//
// Italic runs whose stars would touch ("*a**b**c*", three italic runs differing in another
// mark) are written as one italic span around them ("*a[b](u)c*"): touching stars between
// them would read as bold.
bool appendRuns(QString &out, const std::vector<LineRun> &runs, MDBlockType type, bool strict,
                MarkOrder order = MarkOrder::editor)
{
    const qsizetype bodyStart = out.size();
    bool byConstruction = !strict;
    qsizetype pendingAfter = -1;
    const size_t count = runs.size();
    const auto joinsPrevious = [&](size_t i) {
        return i > 0 && i < count && isStarOutermost(runs[i - 1], order) && isStarOutermost(runs[i], order)
               && !hasOuterSpace(runs[i - 1], false) && !hasOuterSpace(runs[i], true);
    };
    bool joinedToPrevious = false;
    for (size_t i = 0; i < count; ++i) {
        const LineRun &run = runs[i];
        const bool joinsNext = type != MDBlockType::raw && type != MDBlockType::code && joinsPrevious(i + 1);
        if (joinedToPrevious || joinsNext) {
            Marks inner = run.marks;
            inner.italic = false;
            QStringView text = run.text;
            const bool bare = !run.marks.link && !run.marks.code;
            if (!joinedToPrevious) {
                qsizetype lead = 0;
                while (bare && lead < text.size() && text[lead].isSpace()) {
                    ++lead;
                }
                out += text.first(lead);
                text = text.sliced(lead);
                out += u'*';
            }
            qsizetype trail = 0;
            if (!joinsNext) {
                while (bare && trail < text.size() && text[text.size() - 1 - trail].isSpace()) {
                    ++trail;
                }
            }
            appendRun(out, inner, text.first(text.size() - trail), type, strict, order);
            if (!joinsNext) {
                out += u'*';
                out += text.last(trail);
            }
            joinedToPrevious = joinsNext;
            byConstruction = false;
            continue;
        }
        joinedToPrevious = false;
        const WrittenRun written = appendRun(out, run.marks, run.text, type, strict, order);
        if (!byConstruction) {
            continue;
        }
        if (!written.known) {
            byConstruction = false;
            continue;
        }
        if (pendingAfter >= 0 && pendingAfter < out.size()) {
            byConstruction = isQuiet(out[pendingAfter]);
            pendingAfter = -1;
        }
        if (written.markStart >= 0) {
            if (written.markStart > bodyStart && !isQuiet(out[written.markStart - 1])) {
                byConstruction = false;
            }
            pendingAfter = written.markEnd;
            if (pendingAfter < out.size()) {
                byConstruction = byConstruction && isQuiet(out[pendingAfter]);
                pendingAfter = -1;
            }
        }
    }
    return byConstruction && isValidUtf16(QStringView(out).mid(bodyStart));
}

// The block type a written line reads back as, for the text blocks whose marker is written
// in front of their text.
bool readsBackAs(QStringView line, MDBlockType type)
{
    const QStringView t = trimmedLine(line);
    if (t.isEmpty()) {
        return type == MDBlockType::body;
    }
    if (blockTypeOfKind(classifyLine(t).kind, t) != type) {
        return false;
    }
    // A line that ends in other white space ("---\r") is read as it stands, but a note's end is
    // trimmed of it (the importer trims, and so may whoever stores the text): the line must keep
    // its type without that end too.
    const QStringView bare = withoutTrailingSpace(t);
    if (bare.size() != t.size() && !bare.isEmpty() && blockTypeOfKind(classifyLine(bare).kind, bare) != type) {
        return false;
    }
    // The reader takes one backslash away from body text whose backslashes stand in front of
    // block syntax, so such a line needs one more.
    return !(type == MDBlockType::body && t.startsWith(u'\\') && isEscapedBlockSyntax(t));
}

// The runs as the reader gets them back from a written line: marks on white space alone are
// not written, the white space at the ends of a marked run is written outside it, and link
// targets come back as they were written.
std::vector<std::pair<Marks, QString>> expectedRuns(const std::vector<LineRun> &runs)
{
    std::vector<std::pair<Marks, QString>> result;
    auto add = [&result](const Marks &marks, QStringView text) {
        if (text.isEmpty()) {
            return;
        }
        if (!result.empty() && result.back().first == marks) {
            result.back().second += text;
        } else {
            result.emplace_back(marks, text.toString());
        }
    };
    for (const auto &[written, text] : runs) {
        Marks marks = written;
        if (marks.link) {
            marks.link = writeLinkTarget(*marks.link);
        }
        const bool wrapped = marks.bold || marks.italic || marks.struck || marks.underlined || marks.highlighted;
        if (marks.code || !wrapped) {
            // Code keeps its marks whatever its text: the span is wrapped as it is.
            add(marks, text);
            continue;
        }
        Marks plain = marks;
        plain.bold = plain.italic = plain.struck = plain.underlined = plain.highlighted = false;
        if (trimmedLine(text).isEmpty()) {
            add(plain, text);
            continue;
        }
        if (marks.link) {
            add(marks, text);
            continue;
        }
        qsizetype lead = 0;
        while (lead < text.size() && text[lead].isSpace()) {
            ++lead;
        }
        qsizetype trail = 0;
        while (trail < text.size() - lead && text[text.size() - 1 - trail].isSpace()) {
            ++trail;
        }
        add(plain, text.left(lead));
        add(marks, text.mid(lead, text.size() - lead - trail));
        add(plain, text.right(trail));
    }
    return result;
}

bool mayNeedStrictEscaping(QStringView written)
{
    for (QChar c : written) {
        switch (c.unicode()) {
        case u'`':
        case u'[':
        case u'=':
        case u'+':
        case u'~':
        case u'*':
        case u'\\':
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

QString escapeMarkerPairs(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    appendPairsEscaped(out, text, false);
    return out;
}

void collectLineRuns(const MDAttributedString &text, qsizetype start, qsizetype length, MDBlockType type,
                     std::vector<LineRun> &runs, std::vector<QString> &joined, qsizetype *runHint)
{
    runs.clear();
    joined.clear();
    start = std::clamp<qsizetype>(start, 0, text.length());
    length = std::clamp<qsizetype>(length, 0, text.length() - start);
    const qsizetype end = start + length;
    if (length == 0) {
        return;
    }
    const QStringView s = text.string();
    const qsizetype first = runHint ? (*runHint = text.runIndexAt(start, *runHint)) : text.runIndexAt(start);
    for (qsizetype i = first; i < text.runCount() && text.runStart(i) < end; ++i) {
        const MDAttributes &a = text.runAttributes(i);
        if (a.prefix) {
            continue;
        }
        const qsizetype from = std::max(start, text.runStart(i));
        const qsizetype to = std::min(end, text.runEnd(i));
        const QStringView piece = s.mid(from, to - from);
        Marks marks = marksOf(a, type);
        if (runs.empty() || !(runs.back().marks == marks)) {
            runs.push_back({std::move(marks), piece});
            continue;
        }
        LineRun &last = runs.back();
        if (last.text.data() + last.text.size() == piece.data()) {
            last.text = QStringView(last.text.data(), last.text.size() + piece.size());
        } else {
            // Equal marks on both sides of a skipped prefix: one run of the two texts.
            joined.push_back(last.text.toString().append(piece));
            last.text = joined.back();
        }
    }
}

std::vector<std::pair<Marks, QString>> markRuns(const MDAttributedString &text, qsizetype start, qsizetype length,
                                                MDBlockType type)
{
    std::vector<LineRun> runs;
    std::vector<QString> joined;
    collectLineRuns(text, start, length, type, runs, joined);
    std::vector<std::pair<Marks, QString>> result;
    result.reserve(runs.size());
    for (const LineRun &run : runs) {
        result.emplace_back(run.marks, run.text.toString());
    }
    return result;
}

qsizetype writtenLinkTargetLength(QStringView url)
{
    qsizetype length = 0;
    for (qsizetype i = 0; i < url.size(); ++i) {
        // Three characters per UTF-8 byte; every encoded character lies in the BMP.
        const char16_t c = url[i].unicode();
        length += !isEncodedInLinkTarget(url, i) ? 1 : c < 0x80 ? 3 : c < 0x800 ? 6 : 9;
    }
    return length;
}

QString writeLinkTarget(QStringView url)
{
    QString out;
    out.reserve(url.size());
    appendLinkTarget(out, url);
    return out;
}

bool readsBackTheSame(const QString &written, const std::vector<LineRun> &runs, MDBlockType type)
{
    const MDAttributedString back = applyInlineMarks(written, type);
    return markRuns(back, 0, back.length(), type) == expectedRuns(runs);
}

WrittenInline writeLineRuns(const std::vector<LineRun> &runs, MDBlockType type)
{
    WrittenInline written;
    written.readsBackByConstruction = appendRuns(written.markdown, runs, type, false);
    return written;
}

void appendInlineBody(QString &out, const std::vector<LineRun> &runs, MDBlockType type, MarkOrder order)
{
    const qsizetype bodyStart = out.size();
    if (appendRuns(out, runs, type, false, order) || type == MDBlockType::raw || type == MDBlockType::code) {
        return;
    }
    const QStringView body = QStringView(out).mid(bodyStart);
    if (!mayNeedStrictEscaping(body) || readsBackTheSame(body.toString(), runs, type)) {
        return;
    }
    // Literal text that the reader would take for marks (or marks that would swallow their
    // neighbours) is escaped character by character instead.
    out.truncate(bodyStart);
    appendRuns(out, runs, type, true, order);
}

QString writeInlineBody(const MDAttributedString &text, qsizetype start, qsizetype length, MDBlockType type)
{
    InlineScratch scratch;
    collectLineRuns(text, start, length, type, scratch.runs, scratch.joined);
    QString body;
    appendInlineBody(body, scratch.runs, type);
    return body;
}

void appendLineMarkdown(QString &out, const MDAttributedString &text, qsizetype lineStart, qsizetype contentLength,
                        MDBlockType type, int number, int indent, InlineScratch &scratch)
{
    lineStart = std::clamp<qsizetype>(lineStart, 0, text.length());
    contentLength = std::clamp<qsizetype>(contentLength, 0, text.length() - lineStart);
    collectLineRuns(text, lineStart, contentLength, type, scratch.runs, scratch.joined, &scratch.runHint);

    const qsizetype lineOut = out.size();
    const auto listIndent = [&out, indent] {
        for (int i = 0; i < indent; ++i) {
            out += QStringLiteral("  ");
        }
    };
    switch (type) {
    case MDBlockType::body:
    case MDBlockType::raw:
    case MDBlockType::code:
        break;
    case MDBlockType::h1:
        out += QStringLiteral("# ");
        break;
    case MDBlockType::h2:
        out += QStringLiteral("## ");
        break;
    case MDBlockType::h3:
        out += QStringLiteral("### ");
        break;
    case MDBlockType::bullet:
        listIndent();
        out += QStringLiteral("- ");
        break;
    case MDBlockType::numbered:
        listIndent();
        out += QString::number(number);
        out += QStringLiteral(". ");
        break;
    case MDBlockType::quote:
        // An empty quote line is written as the reader's exact form, without a trailing space.
        out += scratch.runs.empty() ? QStringLiteral(">") : QStringLiteral("> ");
        break;
    case MDBlockType::todo:
        listIndent();
        out += QStringLiteral("- [ ] ");
        break;
    case MDBlockType::todoDone:
        listIndent();
        out += QStringLiteral("- [x] ");
        break;
    case MDBlockType::image:
    case MDBlockType::divider:
    case MDBlockType::table: {
        std::optional<QString> stored;
        if (contentLength > 0) {
            stored = text.attributesAt(lineStart).imageMarkdown;
        }
        QString body;
        appendInlineBody(body, scratch.runs, type);
        body.remove(QChar(kAttachmentCharacter));
        const QStringView rest = trimSpacesAndTabs(body);
        if (stored) {
            out += *stored;
            if (!rest.isEmpty()) {
                out += u'\n';
            }
        }
        out += rest;
        return;
    }
    }

    const qsizetype bodyStart = out.size();
    appendInlineBody(out, scratch.runs, type);
    keepBlockType(out, lineOut, bodyStart, type);
}

void keepBlockType(QString &out, qsizetype lineStart, qsizetype bodyStart, MDBlockType type)
{
    // A heading of white space alone cannot be written: "# " and its spaces read back as the
    // text "#", and an escape would show as a lone backslash. It is written as its white space,
    // an empty line.
    if ((type == MDBlockType::h1 || type == MDBlockType::h2 || type == MDBlockType::h3)
        && trimmedLine(QStringView(out).mid(bodyStart)).isEmpty()) {
        out.remove(lineStart, bodyStart - lineStart);
        return;
    }
    // Body text that starts with white space keeps it behind a backslash: the reader trims a
    // line, and takes one backslash before white space away.
    if (type == MDBlockType::body && out.size() > bodyStart && isLineSpace(out[bodyStart])
        && !trimmedLine(QStringView(out).mid(bodyStart)).isEmpty()) {
        out.insert(bodyStart, u'\\');
        return;
    }
    // Text that would read back as another block keeps its type with a backslash in front:
    // the reader takes "\" before block syntax in body text, and an escaped "[" in list text.
    if (isTextBlock(type) && out.size() > bodyStart && !readsBackAs(QStringView(out).mid(lineStart), type)) {
        qsizetype at = bodyStart;
        if (type == MDBlockType::body) {
            while (at < out.size() && isLineSpace(out[at])) {
                ++at;
            }
        }
        out.insert(at, u'\\');
    }
}

QString inlineRunsToMarkdown(const MDAttributedString &text, qsizetype lineStart, qsizetype contentLength,
                             MDBlockType type, int number, int indent)
{
    InlineScratch scratch;
    QString line;
    appendLineMarkdown(line, text, lineStart, contentLength, type, number, indent, scratch);
    return line;
}

} // namespace quillary::MarkdownDocument
