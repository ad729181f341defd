// Writing one line of editor text: its runs of equal marks, escaped and wrapped, behind the
// block marker.

#include "markdown/InlineSyntax.h"
#include "markdown/LineForm.h"
#include "markdown/MarkdownDocument.h"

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
    if (a.inlineCode) {
        m.code = true;
        return m;
    }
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

// Inline code: one backquote as the dialect always wrote it; text that holds backquotes gets
// a longer run that it does not contain, padded with a space on each side. A backslash before
// a character the reader unescapes is doubled so that the text reads back as it is.
QString writeCode(const QString &text)
{
    QString body;
    body.reserve(text.size() + 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && isInlineEscapable(text[i + 1])) {
            body += u'\\';
        }
        body += text[i];
    }
    if (!text.contains(u'`')) {
        return u'`' + body + u'`';
    }
    std::vector<bool> runs(size_t(text.size()) + 2, false);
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
        i = j;
    }
    qsizetype n = 2;
    while (size_t(n) < runs.size() && runs[size_t(n)]) {
        ++n;
    }
    const QString fence(n, u'`');
    return fence + u' ' + body + u' ' + fence;
}

// Link targets are written so that the reader's pattern (no ")" and no white space) takes
// them whole.
QString writeLinkTarget(const QString &url)
{
    QString out;
    out.reserve(url.size());
    for (QChar c : url) {
        if (c == u'(' || c == u')' || c.isSpace()) {
            for (char byte : QString(c).toUtf8()) {
                out += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QChar(u'0')).toUpper();
            }
        } else {
            out += c;
        }
    }
    return out;
}

// The dialect's escaping: backslashes, stars and marker pairs between text. Strict escaping,
// for the lines that would not read back otherwise, escapes every character the reader
// unescapes.
QString escapePlain(const QString &text, bool strict)
{
    QString out;
    out.reserve(text.size() + 4);
    for (QChar c : text) {
        if (c == u'\\' || c == u'*' || (strict && isInlineEscapable(c))) {
            out += u'\\';
        }
        out += c;
    }
    return strict ? out : escapeMarkerPairs(out);
}

QString writeRun(const Marks &marks, const QString &text, MDBlockType type, bool strict)
{
    if (type == MDBlockType::raw || type == MDBlockType::code) {
        return text;
    }
    if (marks.code) {
        return writeCode(text);
    }
    QString piece = escapePlain(text, strict);
    if (marks.link) {
        piece = u'[' + piece + QStringLiteral("](") + writeLinkTarget(*marks.link) + u')';
    }
    if (trimmedLine(text).isEmpty()) {
        return piece;
    }
    if (!(marks.bold || marks.italic || marks.struck || marks.underlined || marks.highlighted)) {
        return piece;
    }
    qsizetype lead = 0;
    while (lead < piece.size() && isSpaceOrTab(piece[lead])) {
        ++lead;
    }
    qsizetype trail = 0;
    while (trail < piece.size() - lead && isSpaceOrTab(piece[piece.size() - 1 - trail])) {
        ++trail;
    }
    QString core = piece.mid(lead, piece.size() - lead - trail);
    if (marks.bold) {
        core = QStringLiteral("**") + core + QStringLiteral("**");
    }
    if (marks.italic) {
        core = u'*' + core + u'*';
    }
    if (marks.struck) {
        core = QStringLiteral("~~") + core + QStringLiteral("~~");
    }
    if (marks.underlined) {
        core = QStringLiteral("++") + core + QStringLiteral("++");
    }
    if (marks.highlighted) {
        core = QStringLiteral("==") + core + QStringLiteral("==");
    }
    return piece.left(lead) + core + piece.right(trail);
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
    // The reader takes one backslash away from body text whose backslashes stand in front of
    // block syntax, so such a line needs one more.
    return !(type == MDBlockType::body && t.startsWith(u'\\') && isEscapedBlockSyntax(t));
}

} // namespace

QString escapeMarkerPairs(const QString &text)
{
    static const std::array<std::pair<QStringView, QStringView>, 3> pairs = {{
        {u"==", u"\\=\\="},
        {u"++", u"\\+\\+"},
        {u"~~", u"\\~\\~"},
    }};
    QString result = text;
    for (const auto &[search, replacement] : pairs) {
        if (!result.contains(search)) {
            continue;
        }
        QString out;
        out.reserve(result.size() + 8);
        qsizetype i = 0;
        while (i < result.size()) {
            if (QStringView(result).mid(i).startsWith(search)) {
                const bool hasBefore = i > 0 && !result[i - 1].isSpace();
                const bool hasAfter = i + 2 < result.size() && !result[i + 2].isSpace();
                out += (hasBefore && hasAfter) ? replacement : search;
                i += 2;
            } else {
                out += result[i];
                ++i;
            }
        }
        result = out;
    }
    return result;
}

std::vector<std::pair<Marks, QString>> markRuns(const MDAttributedString &text, qsizetype start, qsizetype length,
                                                MDBlockType type)
{
    start = std::clamp<qsizetype>(start, 0, text.length());
    length = std::clamp<qsizetype>(length, 0, text.length() - start);
    const qsizetype end = start + length;
    std::vector<std::pair<Marks, QString>> runs;
    if (length == 0) {
        return runs;
    }
    for (qsizetype i = text.runIndexAt(start); i < text.runCount() && text.runStart(i) < end; ++i) {
        const MDAttributes &a = text.runAttributes(i);
        if (a.prefix) {
            continue;
        }
        const qsizetype s = std::max(start, text.runStart(i));
        const qsizetype e = std::min(end, text.runEnd(i));
        const Marks marks = marksOf(a, type);
        const QStringView piece = QStringView(text.string()).mid(s, e - s);
        if (!runs.empty() && runs.back().first == marks) {
            runs.back().second += piece;
        } else {
            runs.emplace_back(marks, piece.toString());
        }
    }
    return runs;
}

namespace {

// The runs as the reader gets them back from a written line: marks on white space alone are
// not written, the white space at the ends of a marked run is written outside it, and link
// targets come back as they were written.
std::vector<std::pair<Marks, QString>> expectedRuns(const std::vector<std::pair<Marks, QString>> &runs)
{
    std::vector<std::pair<Marks, QString>> result;
    auto add = [&result](const Marks &marks, const QString &text) {
        if (text.isEmpty()) {
            return;
        }
        if (!result.empty() && result.back().first == marks) {
            result.back().second += text;
        } else {
            result.emplace_back(marks, text);
        }
    };
    for (const auto &[written, text] : runs) {
        Marks marks = written;
        if (marks.link) {
            marks.link = writeLinkTarget(*marks.link);
        }
        const bool wrapped = marks.bold || marks.italic || marks.struck || marks.underlined || marks.highlighted;
        if (marks.code || !wrapped) {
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
        while (lead < text.size() && isSpaceOrTab(text[lead])) {
            ++lead;
        }
        qsizetype trail = 0;
        while (trail < text.size() - lead && isSpaceOrTab(text[text.size() - 1 - trail])) {
            ++trail;
        }
        add(plain, text.left(lead));
        add(marks, text.mid(lead, text.size() - lead - trail));
        add(plain, text.right(trail));
    }
    return result;
}

bool readsBackTheSame(const QString &written, const std::vector<std::pair<Marks, QString>> &runs, MDBlockType type)
{
    const MDAttributedString back = applyInlineMarks(written, type);
    return markRuns(back, 0, back.length(), type) == expectedRuns(runs);
}

bool mayNeedStrictEscaping(const QString &written)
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

QString writeInlineBody(const MDAttributedString &text, qsizetype start, qsizetype length, MDBlockType type)
{
    const auto runs = markRuns(text, start, length, type);
    QString body;
    for (const auto &[marks, runText] : runs) {
        body += writeRun(marks, runText, type, false);
    }
    if (type == MDBlockType::raw || type == MDBlockType::code || !mayNeedStrictEscaping(body)
        || readsBackTheSame(body, runs, type)) {
        return body;
    }
    // Literal text that the reader would take for marks (or marks that would swallow their
    // neighbours) is escaped character by character instead.
    body.clear();
    for (const auto &[marks, runText] : runs) {
        body += writeRun(marks, runText, type, true);
    }
    return body;
}

QString inlineRunsToMarkdown(const MDAttributedString &text, qsizetype lineStart, qsizetype contentLength,
                             MDBlockType type, int number, int indent)
{
    lineStart = std::clamp<qsizetype>(lineStart, 0, text.length());
    contentLength = std::clamp<qsizetype>(contentLength, 0, text.length() - lineStart);
    QString body = writeInlineBody(text, lineStart, contentLength, type);

    const QString ind(2 * std::max(indent, 0), u' ');
    QString marker;
    switch (type) {
    case MDBlockType::body:
    case MDBlockType::raw:
    case MDBlockType::code:
        break;
    case MDBlockType::h1:
        marker = QStringLiteral("# ");
        break;
    case MDBlockType::h2:
        marker = QStringLiteral("## ");
        break;
    case MDBlockType::h3:
        marker = QStringLiteral("### ");
        break;
    case MDBlockType::bullet:
        marker = ind + QStringLiteral("- ");
        break;
    case MDBlockType::numbered:
        marker = ind + QString::number(number) + QStringLiteral(". ");
        break;
    case MDBlockType::quote:
        marker = QStringLiteral("> ");
        break;
    case MDBlockType::todo:
        marker = ind + QStringLiteral("- [ ] ");
        break;
    case MDBlockType::todoDone:
        marker = ind + QStringLiteral("- [x] ");
        break;
    case MDBlockType::image:
    case MDBlockType::divider:
    case MDBlockType::table: {
        std::optional<QString> stored;
        if (contentLength > 0) {
            stored = text.attributesAt(lineStart).imageMarkdown;
        }
        QString rest = body;
        rest.remove(QChar(kAttachmentCharacter));
        rest = trimSpacesAndTabs(rest).toString();
        if (!stored) {
            return rest;
        }
        return rest.isEmpty() ? *stored : *stored + u'\n' + rest;
    }
    }

    // Text that would read back as another block keeps its type with a backslash in front:
    // the reader takes "\" before block syntax in body text, and an escaped "[" in list text.
    if (isTextBlock(type) && !body.isEmpty() && !readsBackAs(marker + body, type)) {
        qsizetype at = 0;
        if (type == MDBlockType::body) {
            while (at < body.size() && isLineSpace(body[at])) {
                ++at;
            }
        }
        body.insert(at, u'\\');
    }
    return marker + body;
}

} // namespace quillary::MarkdownDocument
