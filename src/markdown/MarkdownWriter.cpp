// Editor text to Markdown: the only way the editor produces a note's Markdown. This file walks
// the lines; InlineWriter.cpp writes each line's runs.

#include "markdown/InlineSyntax.h"
#include "markdown/LineForm.h"
#include "markdown/MarkdownDocument.h"


#include <array>

namespace quillary::MarkdownDocument {

namespace {

MDBlockType blockAt(const MDAttributedString &text, qsizetype pos)
{
    if (pos < 0 || pos >= text.length()) {
        return MDBlockType::body;
    }
    return mdBlockTypeOrBody(text.attributesAt(pos).block);
}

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

    std::optional<QString> codeLanguage(qsizetype lineStart, qsizetype lineLength) const
    {
        const qsizetype end = lineStart + lineLength;
        for (qsizetype i = text.runIndexAt(lineStart); i < text.runCount() && text.runStart(i) < end; ++i) {
            if (const auto &lang = text.runAttributes(i).codeLang) {
                return *lang;
            }
        }
        return std::nullopt;
    }

    // Two code blocks that follow each other stay two blocks: a line starts a new one when it
    // names another language, or when the spacing the parser gives a block's first and last
    // lines says the previous line ended a block and this one begins one.
    bool startsCodeBlock(const Piece &piece, qsizetype lineStart, qsizetype lineLength, bool &endsBlock) const
    {
        const std::optional<MDParagraphStyle> &style = text.attributesAt(piece.start).paragraphStyle;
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
        line.clear();
        if (piece.attachmentMarkdown) {
            line = *piece.attachmentMarkdown;
        } else {
            appendLineMarkdown(line, text, piece.start, piece.length, type, number, indent, scratch);
        }
        if (type == MDBlockType::body && trimSpacesAndTabs(line).isEmpty()) {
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

} // namespace

QString attributedToMarkdown(const MDAttributedString &text)
{
    Writer w{text};
    const QString &s = text.string();
    const qsizetype n = s.size();
    w.out.text.reserve(n + n / 8 + 16);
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
            const MDBlockType type = blockAt(text, lineStart);
            // An empty quote line is a quote (">"), so that a list around it is not joined.
            p.emptyLine = type != MDBlockType::quote;
            p.type = (type == MDBlockType::code || type == MDBlockType::quote) ? type : MDBlockType::body;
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
        w.out.append(QStringView());
    }
    return std::move(w.out.text);
}

} // namespace quillary::MarkdownDocument
