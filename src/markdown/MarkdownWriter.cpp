// Editor text to Markdown: the only way the editor produces a note's Markdown.

#include "markdown/InlineSyntax.h"
#include "markdown/LineForm.h"
#include "markdown/MarkdownDocument.h"

#include <QStringList>

#include <array>

namespace quillary::MarkdownDocument {

namespace {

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

bool isHeading(MDBlockType type)
{
    return type == MDBlockType::h1 || type == MDBlockType::h2 || type == MDBlockType::h3;
}

MDBlockType blockAt(const MDAttributedString &text, qsizetype pos)
{
    if (pos < 0 || pos >= text.length()) {
        return MDBlockType::body;
    }
    return mdBlockTypeOrBody(text.attributesAt(pos).block);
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

struct Piece {
    MDBlockType type = MDBlockType::body;
    qsizetype start = 0;
    qsizetype length = 0;
    bool emptyLine = false;
    // An attachment character whose stored Markdown is written in its place.
    std::optional<QString> attachmentMarkdown;
};

struct Writer {
    const MDAttributedString &text;
    QStringList out;
    std::array<int, 4> counters{0, 0, 0, 0};
    std::optional<MDBlockType> previous;
    qsizetype fenceIndex = -1;
    qsizetype fenceRun = 0;

    void resetCounters() { counters = {0, 0, 0, 0}; }

    void closeFence()
    {
        if (out.size() >= 2 && out.last().isEmpty() && out.size() - 2 == fenceIndex) {
            out.removeLast();
        }
        // A fence is closed by a line that starts with as many backquotes; code lines that
        // start with three or more need a longer fence.
        QString fence = QStringLiteral("```");
        if (fenceRun >= 3 && fenceIndex >= 0) {
            fence = QString(fenceRun + 1, u'`');
            out[fenceIndex].replace(0, 3, fence);
        }
        out.append(fence);
        fenceIndex = -1;
        fenceRun = 0;
    }

    QString codeLanguage(qsizetype lineStart, qsizetype lineLength) const
    {
        const qsizetype end = lineStart + lineLength;
        for (qsizetype i = text.runIndexAt(lineStart); i < text.runCount() && text.runStart(i) < end; ++i) {
            if (const auto &lang = text.runAttributes(i).codeLang) {
                return *lang;
            }
        }
        return {};
    }

    void write(const Piece &piece, qsizetype lineStart, qsizetype lineLength)
    {
        const MDBlockType type = piece.type;
        bool continuingCode = false;
        if (previous == MDBlockType::code) {
            if (type == MDBlockType::code) {
                continuingCode = true;
            } else {
                closeFence();
                previous = MDBlockType::raw;
            }
        }
        int indent = 0;
        if (continuingCode) {
            resetCounters();
        } else if (piece.emptyLine) {
            if (type == MDBlockType::code) {
                resetCounters();
            }
        } else if (!isTextBlock(type)) {
            resetCounters();
        } else {
            const std::optional<int> stored = text.attributesAt(piece.start).indent;
            const int value = stored.value_or(0);
            indent = std::clamp(value, 0, maxIndent(type));
            if (type != MDBlockType::numbered) {
                resetCounters();
            } else {
                if (value <= 0 && counters[0] == 0) {
                    const QStringView content = QStringView(text.string()).mid(piece.start, piece.length);
                    if (auto n = decimalInteger(leadingDigits(content)); n && *n > 1 && *n < 1000000) {
                        counters[0] = int(*n) - 1;
                    }
                }
                counters[size_t(indent)] += 1;
                for (int i = indent + 1; i < 4; ++i) {
                    counters[size_t(i)] = 0;
                }
            }
        }
        const int number = std::max(counters[size_t(std::min(indent, 3))], 1);
        const QString written = piece.attachmentMarkdown
                                    ? *piece.attachmentMarkdown
                                    : inlineRunsToMarkdown(text, piece.start, piece.length, type, number, indent);
        if (type == MDBlockType::body && trimSpacesAndTabs(written).isEmpty()) {
            out.append(QString());
            return;
        }
        if (!out.isEmpty() && previous && !(isTightBlock(type) && isTightBlock(*previous))) {
            out.append(QString());
        }
        QString prefix;
        switch (type) {
        case MDBlockType::body:
        case MDBlockType::h1:
        case MDBlockType::h2:
        case MDBlockType::h3:
        case MDBlockType::quote:
            prefix = QString(4 * indent, u'\u00A0');
            break;
        case MDBlockType::code:
            if (previous != MDBlockType::code) {
                // A language that starts with a backquote would lengthen the fence.
                const QString language = codeLanguage(lineStart, lineLength);
                out.append(QStringLiteral("```") + (language.startsWith(u'`') ? QStringLiteral(" ") : QString()) + language);
                fenceIndex = out.size() - 1;
                fenceRun = 0;
            }
            fenceRun = std::max(fenceRun, backtickRun(trimmedLine(written)));
            break;
        default:
            break;
        }
        out.append(prefix + written);
        previous = type;
    }
};

MDBlockType attachmentType(const MDAttributes &a)
{
    const MDBlockType type = mdBlockTypeOrBody(a.block);
    return isAttachmentBlock(type) ? type : MDBlockType::image;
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

QString attributedToMarkdown(const MDAttributedString &text)
{
    Writer w{text, {}, {0, 0, 0, 0}, std::nullopt, -1, 0};
    const QString &s = text.string();
    const qsizetype n = s.size();
    qsizetype position = 0;
    std::vector<Piece> pieces;
    while (n > 0) {
        // Lines end at "\n" only: a carriage return or a line separator inside a paragraph is
        // part of its text, so it reads back into the same paragraph of the same type.
        const qsizetype lineStart = position;
        const qsizetype newline = s.indexOf(u'\n', lineStart);
        const qsizetype lineLength = (newline < 0 ? n : newline + 1) - lineStart;
        const qsizetype contentLength = (lineLength > 0 && s[lineStart + lineLength - 1] == u'\n') ? lineLength - 1 : lineLength;
        pieces.clear();
        if (lineLength == 1 && s[lineStart] == u'\n') {
            Piece p;
            p.emptyLine = true;
            p.type = blockAt(text, lineStart) == MDBlockType::code ? MDBlockType::code : MDBlockType::body;
            p.start = lineStart;
            pieces.push_back(p);
        } else {
            const MDBlockType lineType = blockAt(text, lineStart);
            // Every attachment that holds its own Markdown is written on its own line(s),
            // wherever it stands in the line; the text around it is written around it.
            qsizetype segmentStart = lineStart;
            bool split = false;
            const qsizetype contentEnd = lineStart + contentLength;
            for (qsizetype r = text.runIndexAt(lineStart); r < text.runCount() && text.runStart(r) < contentEnd; ++r) {
                const MDAttributes &a = text.runAttributes(r);
                if (!a.imageMarkdown || a.prefix) {
                    continue;
                }
                const qsizetype runEnd = std::min(contentEnd, text.runEnd(r));
                for (qsizetype at = std::max(lineStart, text.runStart(r)); at < runEnd; ++at) {
                    if (s[at] != QChar(kAttachmentCharacter)) {
                        continue;
                    }
                    qsizetype before = at;
                    while (before > segmentStart && isSpaceOrTab(s[before - 1])) {
                        --before;
                    }
                    if (before > segmentStart || (at > segmentStart && !split && isListBlock(lineType))) {
                        Piece p;
                        p.type = split ? MDBlockType::body : lineType;
                        p.start = segmentStart;
                        p.length = before - segmentStart;
                        pieces.push_back(p);
                    }
                    Piece attachment;
                    attachment.type = attachmentType(a);
                    attachment.start = at;
                    attachment.length = 1;
                    attachment.attachmentMarkdown = a.imageMarkdown;
                    pieces.push_back(attachment);
                    segmentStart = at + 1;
                    split = true;
                }
            }
            if (!split) {
                Piece p;
                p.type = lineType;
                p.start = lineStart;
                p.length = contentLength;
                pieces.push_back(p);
            } else {
                if (contentEnd > segmentStart) {
                    Piece p;
                    p.type = MDBlockType::body;
                    p.start = segmentStart;
                    p.length = contentEnd - segmentStart;
                    pieces.push_back(p);
                }
                // Text beside an attachment is kept when it holds anything to write; a list
                // item keeps its marker even when its only content was the attachment.
                std::vector<Piece> kept;
                for (Piece &p : pieces) {
                    if (p.attachmentMarkdown) {
                        kept.push_back(p);
                        continue;
                    }
                    QString visible = QStringView(s).mid(p.start, p.length).toString();
                    for (qsizetype r = text.runIndexAt(p.start); r < text.runCount() && text.runStart(r) < p.start + p.length; ++r) {
                        if (text.runAttributes(r).prefix) {
                            const qsizetype rs = std::max(p.start, text.runStart(r)) - p.start;
                            const qsizetype re = std::min(p.start + p.length, text.runEnd(r)) - p.start;
                            visible.replace(rs, re - rs, QString(re - rs, u' '));
                        }
                    }
                    visible.remove(QChar(kAttachmentCharacter));
                    if (p.start == lineStart && isListBlock(p.type)) {
                        kept.push_back(p);
                    } else if (!trimmedLine(visible).isEmpty()) {
                        if (p.start != lineStart) {
                            // Text after an attachment starts its own body line.
                            while (p.length > 0 && (isSpaceOrTab(s[p.start]) || s[p.start] == QChar(kAttachmentCharacter))) {
                                ++p.start;
                                --p.length;
                            }
                        }
                        kept.push_back(p);
                    }
                }
                pieces.swap(kept);
            }
        }
        for (const Piece &p : pieces) {
            w.write(p, lineStart, lineLength);
        }
        const qsizetype next = lineStart + lineLength;
        if (next <= position || next >= n) {
            break;
        }
        position = next;
    }
    if (w.previous == MDBlockType::code) {
        w.closeFence();
    }
    if (n > 0 && s[n - 1] == u'\n') {
        w.out.append(QString());
    }
    return w.out.join(u'\n');
}

} // namespace quillary::MarkdownDocument
