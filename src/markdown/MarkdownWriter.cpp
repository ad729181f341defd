// Editor text to Markdown: the only way the editor produces a note's Markdown. This file walks
// the lines; InlineWriter.cpp writes each line's runs.

#include "markdown/InlineSyntax.h"
#include "markdown/LineForm.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownWriteCache.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quillary::MarkdownDocument {

namespace {


struct Piece {
    MDBlockType type = MDBlockType::body;
    qsizetype start = 0;
    qsizetype length = 0;
    bool emptyLine = false;
    // An attachment character whose stored Markdown is written in its place.
    std::optional<QString> attachmentMarkdown;
};

// The written lines, joined by "\n" as they are appended.
struct Lines {
    QString text;
    qsizetype count = 0;
    qsizetype lastStart = 0;

    // Starts a line; its text is appended to text afterwards.
    void begin()
    {
        if (count > 0) {
            text += u'\n';
        }
        lastStart = text.size();
        ++count;
    }
    void append(QStringView line)
    {
        begin();
        text += line;
    }
    [[nodiscard]] bool lastIsEmpty() const { return count > 0 && lastStart == text.size(); }
};

struct Writer {
    const MDAttributedString &text;
    Lines out;
    InlineScratch scratch;
    QString line;
    std::array<int, 4> counters{0, 0, 0, 0};
    std::optional<MDBlockType> previous;
    // The open code block: where its fence line starts in the output, its line number, its
    // language and the longest run of backquotes that starts one of its lines.
    qsizetype fenceStart = -1;
    qsizetype fenceLine = -1;
    QString fenceLanguage;
    qsizetype fenceRun = 0;
    // The previous code line ends its block by its spacing (the parser's last line of a block).
    bool codeLineEndsBlock = false;

    void resetCounters() { counters = {0, 0, 0, 0}; }

    // The lines are written in order: each lookup of a run starts from the last one found.
    qsizetype runAt(qsizetype pos)
    {
        scratch.runHint = text.runIndexAt(pos, scratch.runHint);
        return scratch.runHint;
    }
    const MDAttributes &attributesAt(qsizetype pos) { return text.runAttributes(runAt(pos)); }
    MDBlockType blockAt(qsizetype pos)
    {
        if (pos < 0 || pos >= text.length()) {
            return MDBlockType::body;
        }
        return mdBlockTypeOrBody(attributesAt(pos).block);
    }

    void closeFence()
    {
        if (out.count >= 2 && out.lastIsEmpty() && out.count - 2 == fenceLine) {
            // A block of one empty line is written as an empty fence.
            out.text.truncate(out.lastStart - 1);
            out.lastStart = fenceStart;
            --out.count;
        }
        // A fence is closed by a line that starts with as many backquotes; code lines that
        // start with three or more need a longer fence.
        QString fence = QStringLiteral("```");
        if (fenceRun >= 3 && fenceStart >= 0) {
            fence = QString(fenceRun + 1, u'`');
            out.text.replace(fenceStart, 3, fence);
            if (out.lastStart > fenceStart) {
                out.lastStart += fence.size() - 3;
            }
        }
        out.append(fence);
        fenceStart = -1;
        fenceLine = -1;
        fenceRun = 0;
    }

    std::optional<QString> codeLanguage(qsizetype lineStart, qsizetype lineLength)
    {
        const qsizetype end = lineStart + lineLength;
        for (qsizetype i = runAt(lineStart); i < text.runCount() && text.runStart(i) < end; ++i) {
            if (const auto &lang = text.runAttributes(i).codeLang) {
                return *lang;
            }
        }
        return std::nullopt;
    }

    // Two code blocks that follow each other stay two blocks: a line starts a new one when it
    // names another language, or when the spacing the parser gives a block's first and last
    // lines says the previous line ended a block and this one begins one.
    bool startsCodeBlock(const Piece &piece, qsizetype lineStart, qsizetype lineLength, bool &endsBlock)
    {
        const std::optional<MDParagraphStyle> &style = attributesAt(piece.start).paragraphStyle;
        endsBlock = style && style->spaceAfter > 0;
        const std::optional<QString> language = codeLanguage(lineStart, lineLength);
        if (language && *language != fenceLanguage) {
            return true;
        }
        return codeLineEndsBlock && style && style->spaceBefore > 0;
    }

    void write(const Piece &piece, qsizetype lineStart, qsizetype lineLength)
    {
        const MDBlockType type = piece.type;
        bool continuingCode = false;
        bool endsCodeBlock = false;
        if (previous == MDBlockType::code) {
            if (type == MDBlockType::code && !startsCodeBlock(piece, lineStart, lineLength, endsCodeBlock)) {
                continuingCode = true;
            } else {
                closeFence();
                previous = MDBlockType::raw;
            }
        } else if (type == MDBlockType::code) {
            startsCodeBlock(piece, lineStart, lineLength, endsCodeBlock);
        }
        if (type == MDBlockType::code) {
            codeLineEndsBlock = endsCodeBlock;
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
            const std::optional<int> stored = attributesAt(piece.start).indent;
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
        line.clear();
        if (piece.attachmentMarkdown) {
            line = *piece.attachmentMarkdown;
        } else {
            appendLineMarkdown(line, text, piece.start, piece.length, type, number, indent, scratch);
        }
        // A blank line; a heading of white space alone is written as one too.
        const bool heading = type == MDBlockType::h1 || type == MDBlockType::h2 || type == MDBlockType::h3;
        if ((type == MDBlockType::body && trimSpacesAndTabs(line).isEmpty()) || (heading && trimmedLine(line).isEmpty())) {
            out.append(QStringView());
            return;
        }
        if (out.count > 0 && previous && !(isTightBlock(type) && isTightBlock(*previous))) {
            out.append(QStringView());
        }
        switch (type) {
        case MDBlockType::code:
            if (previous != MDBlockType::code) {
                // A language that starts with a backquote would lengthen the fence.
                fenceLanguage = codeLanguage(lineStart, lineLength).value_or(QString());
                out.begin();
                fenceStart = out.lastStart;
                fenceLine = out.count - 1;
                out.text += QStringLiteral("```");
                if (fenceLanguage.startsWith(u'`')) {
                    out.text += u' ';
                }
                out.text += fenceLanguage;
                fenceRun = 0;
            }
            fenceRun = std::max(fenceRun, backtickRun(trimmedLine(line)));
            out.append(line);
            break;
        case MDBlockType::body:
        case MDBlockType::h1:
        case MDBlockType::h2:
        case MDBlockType::h3:
        case MDBlockType::quote:
            out.begin();
            for (int i = 0; i < indent; ++i) {
                out.text += QStringLiteral("\u00A0\u00A0\u00A0\u00A0");
            }
            out.text += line;
            break;
        default:
            out.append(line);
            break;
        }
        previous = type;
    }
};

MDBlockType attachmentType(const MDAttributes &a)
{
    const MDBlockType type = mdBlockTypeOrBody(a.block);
    return isAttachmentBlock(type) ? type : MDBlockType::image;
}

// Writes the line that starts at lineStart; returns where the next one starts.
qsizetype writeLine(Writer &w, qsizetype lineStart, std::vector<Piece> &pieces)
{
    const MDAttributedString &text = w.text;
    const QString &s = text.string();
    const qsizetype n = s.size();
    // Lines end at "\n" only: a carriage return or a line separator inside a paragraph is
    // part of its text, so it reads back into the same paragraph of the same type.
    const qsizetype newline = s.indexOf(u'\n', lineStart);
    const qsizetype lineLength = (newline < 0 ? n : newline + 1) - lineStart;
    const qsizetype contentLength = (lineLength > 0 && s[lineStart + lineLength - 1] == u'\n') ? lineLength - 1 : lineLength;
    pieces.clear();
    if (lineLength == 1 && s[lineStart] == u'\n') {
        Piece p;
        const MDBlockType type = w.blockAt(lineStart);
        // An empty quote line is a quote (">"), so that a list around it is not joined.
        p.emptyLine = type != MDBlockType::quote;
        p.type = (type == MDBlockType::code || type == MDBlockType::quote) ? type : MDBlockType::body;
        p.start = lineStart;
        pieces.push_back(p);
    } else {
        const MDBlockType lineType = w.blockAt(lineStart);
        // Every attachment that holds its own Markdown is written on its own line(s),
        // wherever it stands in the line; the text around it is written around it.
        qsizetype segmentStart = lineStart;
        bool split = false;
        const qsizetype contentEnd = lineStart + contentLength;
        for (qsizetype r = w.runAt(lineStart); r < text.runCount() && text.runStart(r) < contentEnd; ++r) {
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
    return lineStart + lineLength;
}

// Writes every line from the one that starts at position to the end of the text.
void writeLinesFrom(Writer &w, qsizetype position)
{
    const qsizetype n = w.text.length();
    std::vector<Piece> pieces;
    while (position < n) {
        const qsizetype next = writeLine(w, position, pieces);
        if (next <= position || next >= n) {
            break;
        }
        position = next;
    }
}

// What ends the text: an open code block's fence, and the empty line after a final "\n".
void finish(Writer &w)
{
    const QString &s = w.text.string();
    if (w.previous == MDBlockType::code) {
        w.closeFence();
    }
    if (!s.isEmpty() && s.back() == u'\n') {
        w.out.append(QStringView());
    }
}

} // namespace

QString attributedToMarkdown(const MDAttributedString &text)
{
    Writer w{text};
    const qsizetype n = text.length();
    w.out.text.reserve(n + n / 8 + 16);
    writeLinesFrom(w, 0);
    finish(w);
    return std::move(w.out.text);
}

} // namespace quillary::MarkdownDocument

namespace quillary {

namespace {

using MarkdownDocument::Writer;
using State = MarkdownWriteCache::State;

State stateOf(const Writer &w)
{
    return {w.previous, w.counters, w.codeLineEndsBlock, w.out.count > 0};
}

// A writer that goes on from a unit boundary; its output starts empty.
void seed(Writer &w, const State &state)
{
    w.previous = state.previous;
    w.counters = state.counters;
    w.codeLineEndsBlock = state.codeLineEndsBlock;
    w.out.count = state.hasOutput ? 1 : 0;
}

bool sameAttributes(const MDAttributes &a, const MDAttributes &b)
{
    return &a == &b || a == b;
}

// Compared a block at a time first: most of two successive texts are equal.
constexpr qsizetype kCompareBlock = 256;

qsizetype equalLeading(const QChar *x, const QChar *y, qsizetype n)
{
    qsizetype i = 0;
    while (i + kCompareBlock <= n && std::memcmp(x + i, y + i, kCompareBlock * sizeof(QChar)) == 0) {
        i += kCompareBlock;
    }
    while (i < n && x[i] == y[i]) {
        ++i;
    }
    return i;
}

qsizetype equalTrailing(const QChar *xEnd, const QChar *yEnd, qsizetype n)
{
    qsizetype i = 0;
    while (i + kCompareBlock <= n
           && std::memcmp(xEnd - i - kCompareBlock, yEnd - i - kCompareBlock, kCompareBlock * sizeof(QChar)) == 0) {
        i += kCompareBlock;
    }
    while (i < n && xEnd[-i - 1] == yEnd[-i - 1]) {
        ++i;
    }
    return i;
}

// Characters from the start that are equal in both texts, attributes included.
qsizetype commonPrefix(const MDAttributedString &a, const MDAttributedString &b)
{
    qsizetype p = equalLeading(a.string().constData(), b.string().constData(), std::min(a.length(), b.length()));
    for (qsizetype r = 0; r < a.runCount() && r < b.runCount() && a.runStart(r) < p; ++r) {
        if (a.runStart(r) != b.runStart(r) || !sameAttributes(a.runAttributes(r), b.runAttributes(r))) {
            return std::min({p, a.runStart(r), b.runStart(r)});
        }
        if (a.runEnd(r) != b.runEnd(r)) {
            return std::min({p, a.runEnd(r), b.runEnd(r)});
        }
    }
    return p;
}

// Characters up to the end that are equal in both texts, attributes included.
qsizetype commonSuffix(const MDAttributedString &a, const MDAttributedString &b)
{
    const qsizetype la = a.length();
    const qsizetype lb = b.length();
    qsizetype s = equalTrailing(a.string().constData() + la, b.string().constData() + lb, std::min(la, lb));
    for (qsizetype ra = a.runCount() - 1, rb = b.runCount() - 1; ra >= 0 && rb >= 0; --ra, --rb) {
        const qsizetype endA = la - a.runEnd(ra);
        const qsizetype endB = lb - b.runEnd(rb);
        if (std::min(endA, endB) >= s) {
            break;
        }
        if (endA != endB || !sameAttributes(a.runAttributes(ra), b.runAttributes(rb))) {
            return std::min({s, endA, endB});
        }
        const qsizetype startA = la - a.runStart(ra);
        const qsizetype startB = lb - b.runStart(rb);
        if (startA != startB) {
            return std::min({s, startA, startB});
        }
    }
    return s;
}

} // namespace

void MarkdownWriteCache::clear()
{
    m_text = {};
    m_units.clear();
    m_body.clear();
    m_exit = {};
    m_result.clear();
    m_spare.clear();
    m_valid = false;
}

QString MarkdownWriteCache::write(const MDAttributedString &text)
{
    m_unitsWritten = 0;
    if (!m_valid || m_units.empty()) {
        m_units.clear();
        m_body.clear();
        rewrite(text, 0, text.length(), 0);
    } else {
        const qsizetype oldLength = m_text.length();
        const qsizetype newLength = text.length();
        const qsizetype prefix = commonPrefix(m_text, text);
        if (prefix == oldLength && prefix == newLength) {
            return m_result;
        }
        const qsizetype suffix = std::min(commonSuffix(m_text, text), std::min(oldLength, newLength) - prefix);
        // The unit the first changed character belongs to; the units before it are unchanged.
        const auto after = std::upper_bound(m_units.begin(), m_units.end(), prefix,
                                            [](qsizetype at, const Unit &unit) { return at < unit.start; });
        const size_t from = size_t(std::max<std::ptrdiff_t>(0, after - m_units.begin() - 1));
        rewrite(text, from, newLength - suffix, newLength - oldLength);
    }
    m_text.copyFrom(text);
    finish(text);
    m_valid = true;
    return m_result;
}

void MarkdownWriteCache::rewrite(const MDAttributedString &text, size_t from, qsizetype changeEnd, qsizetype delta)
{
    const bool known = from < m_units.size();
    qsizetype position = known ? m_units[from].start : 0;
    const qsizetype outBase = known ? m_units[from].outStart : 0;
    Writer w{text};
    seed(w, known ? m_units[from].entry : State{});
    std::vector<Unit> fresh;
    std::vector<MarkdownDocument::Piece> pieces;
    const qsizetype n = text.length();
    size_t candidate = from + 1;
    size_t takeOver = m_units.size();
    while (position < n) {
        if (w.previous != MDBlockType::code) {
            // Past the change, a unit of the last write that starts here in the same state
            // writes what it wrote then, and so does every unit after it.
            if (position >= changeEnd) {
                const qsizetype oldStart = position - delta;
                while (candidate < m_units.size() && m_units[candidate].start < oldStart) {
                    ++candidate;
                }
                if (candidate < m_units.size() && m_units[candidate].start == oldStart
                    && m_units[candidate].entry == stateOf(w)) {
                    takeOver = candidate;
                    break;
                }
            }
            fresh.push_back({position, outBase + w.out.text.size(), stateOf(w)});
            ++m_unitsWritten;
        }
        const qsizetype next = MarkdownDocument::writeLine(w, position, pieces);
        if (next <= position || next >= n) {
            break;
        }
        position = next;
    }
    if (takeOver < m_units.size()) {
        const qsizetype oldOut = m_units[takeOver].outStart;
        const qsizetype shift = outBase + w.out.text.size() - oldOut;
        m_body.replace(outBase, oldOut - outBase, w.out.text);
        for (size_t i = takeOver; i < m_units.size(); ++i) {
            m_units[i].start += delta;
            m_units[i].outStart += shift;
        }
        m_units.erase(m_units.begin() + std::ptrdiff_t(std::min(from, takeOver)), m_units.begin() + std::ptrdiff_t(takeOver));
        m_units.insert(m_units.begin() + std::ptrdiff_t(std::min(from, takeOver)), fresh.begin(), fresh.end());
        return;
    }
    m_body.truncate(outBase);
    m_body += w.out.text;
    m_units.resize(std::min(from, m_units.size()));
    m_units.insert(m_units.end(), fresh.begin(), fresh.end());
    m_exit = stateOf(w);
}

void MarkdownWriteCache::finish(const MDAttributedString &text)
{
    // The result goes into the buffer of the one before it once nothing else holds that (a host
    // keeps the latest): a fresh buffer for a long note's Markdown on every keystroke costs the
    // kernel's pages for it as well as the copy.
    std::swap(m_result, m_spare);
    // Still held elsewhere, the old result stays as it is and this takes a fresh buffer.
    m_result.resize(0);
    if (m_exit.previous == MDBlockType::code && !m_units.empty()) {
        // Closing the last code block can rewrite its opening fence: its unit is written again.
        const Unit &last = m_units.back();
        Writer w{text};
        seed(w, last.entry);
        MarkdownDocument::writeLinesFrom(w, last.start);
        MarkdownDocument::finish(w);
        m_result.append(QStringView(m_body).left(last.outStart)).append(w.out.text);
        return;
    }
    m_result.append(QStringView(m_body));
    if (!text.isEmpty() && text.string().back() == u'\n' && m_exit.hasOutput) {
        m_result.append(u'\n');
    }
}

} // namespace quillary
