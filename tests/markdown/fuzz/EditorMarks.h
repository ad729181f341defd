#pragma once

// The editor's side of the round trip: a line of editor text made of pieces, each with the
// marks a user can put on text in the editor (bold, italic, strikethrough, underline,
// highlight, inline code, a link), given the attributes the editor's own commands give them;
// written with the note writer, read back with the note reader, and compared character by
// character with what the dialect keeps of it.

#include "markdown/MarkdownDocument.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <random>
#include <vector>

namespace quillary::fuzz {

struct EditorPiece {
    QString text;
    MarkdownDocument::Marks marks;
};

// The attributes the editor gives text of a line of the given type with these marks: the
// block's attributes, then the commands' changes (Ctrl+B and Ctrl+I change the font's traits,
// inline code its font and background, the link button the colour and underline).
inline MDAttributes editorAttributes(const MarkdownDocument::Marks &marks, MDBlockType type)
{
    using namespace MarkdownDocument;
    MDAttributes a = blockAttributes(type, 0);
    if (marks.code) {
        a.inlineCode = true;
        a.background = codeBackgroundColor();
        a.font = MDFont::monospacedSystem(blockFont(type).size - 2, MDFontWeight::regular);
    }
    if (marks.bold) {
        a.font = fontWithTrait(2, true, *a.font).value_or(*a.font);
    }
    if (marks.italic) {
        a.font = fontWithTrait(1, true, *a.font).value_or(*a.font);
    }
    if (marks.struck) {
        a.strikethrough = 1;
    }
    if (marks.underlined) {
        a.underline = 1;
    }
    if (marks.highlighted) {
        a.highlight = true;
        a.background = highlightBackgroundColor();
        a.foreground = highlightTextColor();
    }
    if (marks.link) {
        a.linkURL = *marks.link;
        a.foreground = linkColor();
        a.underline = 1;
    }
    return a;
}

// One paragraph of the given type holding the pieces, as the editor holds it.
inline MDAttributedString editorLine(const std::vector<EditorPiece> &pieces, MDBlockType type)
{
    MDAttributedString line;
    if (auto prefix = MarkdownDocument::prefixString(type, 1, 0)) {
        line.append(*prefix);
    }
    for (const EditorPiece &piece : pieces) {
        line.append(piece.text, editorAttributes(piece.marks, type));
    }
    return line;
}

// The marks a user sees on one character of editor text: the font's traits (not a heading's
// weight or a quote's slant, which are the block's), the lines, the highlight, code and link.
inline MarkdownDocument::Marks shownMarks(const MDAttributes &a, MDBlockType type)
{
    MarkdownDocument::Marks m;
    m.code = a.inlineCode;
    const bool heading = type == MDBlockType::h1 || type == MDBlockType::h2 || type == MDBlockType::h3;
    m.bold = a.font && a.font->isBold() && !heading;
    m.italic = a.font && a.font->isItalic() && type != MDBlockType::quote;
    m.struck = a.strikethrough != 0 && type != MDBlockType::todoDone;
    m.underlined = a.underline != 0 && !a.linkURL;
    m.highlighted = a.highlight;
    // A link is the address it opens: the writer percent-encodes what the dialect cannot carry.
    if (a.linkURL) {
        m.link = QUrl::fromPercentEncoding(a.linkURL->toUtf8());
    }
    return m;
}

// What the dialect keeps of the pieces, character by character: a mark on white space alone
// is not written (it has no text to show it on), and the white space at the ends of a
// marked run stands outside its delimiters (the reader takes a mark only when its delimiters
// touch text). Links and code keep all their characters.
inline std::vector<MarkdownDocument::Marks> keptMarks(const std::vector<EditorPiece> &pieces)
{
    std::vector<MarkdownDocument::Marks> perChar;
    QString text;
    for (const EditorPiece &piece : pieces) {
        for (qsizetype i = 0; i < piece.text.size(); ++i) {
            MarkdownDocument::Marks m = piece.marks;
            if (m.link) {
                m.link = QUrl::fromPercentEncoding(m.link->toUtf8());
                m.underlined = false;
            }
            perChar.push_back(m);
        }
        text += piece.text;
    }
    const auto wrapped = [](const MarkdownDocument::Marks &m) {
        return !m.code && (m.bold || m.italic || m.struck || m.underlined || m.highlighted);
    };
    const auto unwrap = [](MarkdownDocument::Marks &m) { m.bold = m.italic = m.struck = m.underlined = m.highlighted = false; };
    for (qsizetype start = 0; start < qsizetype(perChar.size());) {
        qsizetype end = start + 1;
        while (end < qsizetype(perChar.size()) && perChar[size_t(end)] == perChar[size_t(start)]) {
            ++end;
        }
        if (wrapped(perChar[size_t(start)])) {
            const QStringView run = QStringView(text).mid(start, end - start);
            if (MarkdownDocument::trimmedLine(run).isEmpty()) {
                for (qsizetype i = start; i < end; ++i) {
                    unwrap(perChar[size_t(i)]);
                }
            } else if (!perChar[size_t(start)].link) {
                for (qsizetype i = start; i < end && text[i].isSpace(); ++i) {
                    unwrap(perChar[size_t(i)]);
                }
                for (qsizetype i = end - 1; i >= start && text[i].isSpace(); --i) {
                    unwrap(perChar[size_t(i)]);
                }
            }
        }
        start = end;
    }
    return perChar;
}

inline QString describePieceMarks(const MarkdownDocument::Marks &m)
{
    QString s;
    s += m.code ? u'c' : u'.';
    s += m.bold ? u'b' : u'.';
    s += m.italic ? u'i' : u'.';
    s += m.struck ? u's' : u'.';
    s += m.underlined ? u'u' : u'.';
    s += m.highlighted ? u'h' : u'.';
    if (m.link) {
        s += QStringLiteral("->") + *m.link;
    }
    return s;
}

// Writes the pieces as one line of the type, reads the Markdown back and compares every
// character and its marks. Returns the fault, or none.
inline std::optional<QString> checkEditorLine(const std::vector<EditorPiece> &pieces, MDBlockType type)
{
    const MDAttributedString line = editorLine(pieces, type);
    const QString markdown = MarkdownDocument::attributedToMarkdown(line);
    const MDAttributedString back = MarkdownDocument::markdownToAttributed(markdown);
    QString text;
    for (const EditorPiece &piece : pieces) {
        text += piece.text;
    }
    std::vector<MarkdownDocument::Marks> expected = keptMarks(pieces);
    // White space at the end of a line shows nothing, and the reader trims it (space, tab and
    // the other space separators) unless a link's brackets or a code span's backquotes hold it.
    const auto bare = [&](qsizetype i) {
        return MarkdownDocument::trimmedLine(QStringView(text).mid(i, 1)).isEmpty() && !expected[size_t(i)].link
               && !expected[size_t(i)].code;
    };
    qsizetype shownEnd = text.size();
    while (shownEnd > 0 && bare(shownEnd - 1)) {
        --shownEnd;
    }
    qsizetype lead = 0;
    text = text.mid(lead, shownEnd - lead);
    expected = std::vector<MarkdownDocument::Marks>(expected.begin() + lead, expected.begin() + shownEnd);
    QString shown;
    std::vector<MarkdownDocument::Marks> got;
    for (qsizetype run = 0; run < back.runCount(); ++run) {
        const MDAttributes &a = back.runAttributes(run);
        if (a.prefix) {
            continue;
        }
        const qsizetype start = back.runStart(run);
        const qsizetype end = back.runEnd(run);
        shown += back.string().mid(start, end - start);
        const MDBlockType readType = mdBlockTypeOrBody(back.attributesAt(start).block);
        for (qsizetype i = start; i < end; ++i) {
            got.push_back(shownMarks(a, readType));
        }
    }
    const auto fault = [&](const QString &what) {
        QStringList described;
        for (const EditorPiece &piece : pieces) {
            described << QStringLiteral("\"%1\"{%2}").arg(piece.text, describePieceMarks(piece.marks));
        }
        return QStringLiteral("%1: %2 written as \"%3\"").arg(what, described.join(u' '), markdown);
    };
    if (shown != text) {
        return fault(QStringLiteral("the text reads back as \"%1\"").arg(shown));
    }
    if (back.length() > 0 && mdBlockTypeOrBody(back.attributesAt(0).block) != type) {
        return fault(QStringLiteral("the line reads back as another block"));
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!(got[i] == expected[i])) {
            return fault(QStringLiteral("character %1 reads back as {%2}, not {%3}")
                             .arg(i)
                             .arg(describePieceMarks(got[i]), describePieceMarks(expected[i])));
        }
    }
    return std::nullopt;
}

// Pieces of text a user types, the characters of the dialect's syntax among them.
inline const QStringList &editorAtoms()
{
    static const QStringList atoms = {
        "a", "bc", "word", " ", "  ", "\t", "*", "**", "\\", "`", "``", "[", "]", "(", ")", "](", "=", "==", "+", "++",
        "~", "~~", "_", "#", "<", ">", "|", "!", "1.", "-", "\u00a0", "\U0001F600", "\u00e9", "x*y", "a_b",
    };
    return atoms;
}

// Addresses a user gives the link button or an import brings: plain ones and ones with the
// characters a Markdown link's target cannot hold as they are.
inline const QStringList &editorLinks()
{
    static const QStringList links = {
        "https://x.test/a", "https://x.test/p_(1)", "https://x.test/a b", "https://x.test/?q=[1]&r=<2>",
        "https://x.test/a\\b", "https://x.test/a|b", "https://x.test/*b*", "https://x.test/~~c~~", "https://x.test/`d`",
    };
    return links;
}

// Random marks as the editor's commands can combine them: any of the five wrapping marks,
// inline code now and then, a link now and then (its underline is the link's own).
inline MarkdownDocument::Marks randomMarks(std::mt19937 &random)
{
    MarkdownDocument::Marks m;
    const quint32 bits = random();
    if (bits % 3 == 0) {
        return m;
    }
    m.bold = bits & 0x10;
    m.italic = bits & 0x20;
    m.struck = bits & 0x40;
    m.underlined = bits & 0x80;
    m.highlighted = bits & 0x100;
    m.code = (bits >> 9) % 6 == 0;
    if ((bits >> 12) % 4 == 0) {
        m.link = editorLinks()[qsizetype((bits >> 14) % quint32(editorLinks().size()))];
        m.underlined = false;
    }
    return m;
}

// A random line: one to six pieces of one to four atoms each.
inline std::vector<EditorPiece> randomPieces(std::mt19937 &random)
{
    std::vector<EditorPiece> pieces;
    const int count = 1 + int(random() % 6);
    for (int p = 0; p < count; ++p) {
        EditorPiece piece;
        const int atoms = 1 + int(random() % 4);
        for (int k = 0; k < atoms; ++k) {
            piece.text += editorAtoms()[qsizetype(random() % quint32(editorAtoms().size()))];
        }
        piece.marks = randomMarks(random);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// The block types whose text keeps every mark the editor makes.
inline MDBlockType randomLineType(std::mt19937 &random)
{
    static const MDBlockType types[] = {MDBlockType::body, MDBlockType::bullet, MDBlockType::numbered, MDBlockType::todo};
    return types[random() % 4];
}

} // namespace quillary::fuzz

namespace quillary::fuzz {

// One paragraph of editor text as a user sees it: its kind, indent, marker, and each
// character with its marks. White space at its end shows nothing and is left out.
struct ShownParagraph {
    MDBlockType type = MDBlockType::body;
    int indent = 0;
    QString prefix;
    QString text;
    std::vector<MarkdownDocument::Marks> marks;

    bool operator==(const ShownParagraph &other) const = default;
};

inline std::vector<ShownParagraph> shownParagraphs(const MDAttributedString &text)
{
    std::vector<ShownParagraph> result;
    const QString &s = text.string();
    qsizetype start = 0;
    while (start <= s.size() && !s.isEmpty()) {
        qsizetype end = s.indexOf(u'\n', start);
        if (end < 0) {
            end = s.size();
        }
        ShownParagraph p;
        const qsizetype probe = end > start ? start : (end < s.size() ? end : -1);
        if (probe >= 0) {
            const MDAttributes &a = text.attributesAt(probe);
            p.type = mdBlockTypeOrBody(a.block);
            p.indent = isTextBlock(p.type) && end > start ? a.indent.value_or(0) : 0;
        }
        for (qsizetype i = start; i < end; ++i) {
            const MDAttributes &a = text.attributesAt(i);
            if (a.prefix) {
                p.prefix += s[i];
                continue;
            }
            p.text += s[i];
            p.marks.push_back(shownMarks(a, p.type));
        }
        while (!p.text.isEmpty() && MarkdownDocument::isLineSpace(p.text.back())) {
            p.text.chop(1);
            p.marks.pop_back();
        }
        // A mark on white space alone shows as nothing the dialect keeps apart.
        for (qsizetype i = 0; i < p.text.size(); ++i) {
            if (p.text[i].isSpace() && !p.marks[size_t(i)].code && !p.marks[size_t(i)].link) {
                p.marks[size_t(i)] = {};
            }
        }
        result.push_back(std::move(p));
        if (end >= s.size()) {
            break;
        }
        start = end + 1;
    }
    return result;
}

inline QString describeShown(const ShownParagraph &p)
{
    return QStringLiteral("%1:%2[%3]%4").arg(int(p.type)).arg(p.indent).arg(p.prefix, p.text);
}

// A user opens the note, types one word at the end of its last line of text, and the note is
// saved and opened again: everything shown must be as before, with the word. Returns the
// first difference, or none.
inline std::optional<QString> checkOneTypedWord(const QString &markdown)
{
    MDAttributedString text = MarkdownDocument::markdownToAttributed(markdown);
    const QString &s = text.string();
    qsizetype at = -1;
    for (qsizetype end = s.size(); end > 0;) {
        const qsizetype start = s.lastIndexOf(u'\n', end - 1) + 1;
        if (end > start && isTextBlock(mdBlockTypeOrBody(text.attributesAt(start).block))
            && !text.attributesAt(end - 1).prefix) {
            at = end;
            break;
        }
        end = start - 1;
    }
    if (at < 0) {
        return std::nullopt;
    }
    MDAttributes typing = text.attributesAt(at - 1);
    text.replace(at, 0, MDAttributedString(QStringLiteral(" word"), typing));
    const QString written = MarkdownDocument::attributedToMarkdown(text);
    const std::vector<ShownParagraph> before = shownParagraphs(text);
    const std::vector<ShownParagraph> after = shownParagraphs(MarkdownDocument::markdownToAttributed(written));
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        if (!(before[i] == after[i])) {
            return QStringLiteral("paragraph %1 shows \"%2\" after the save, \"%3\" before")
                .arg(i)
                .arg(describeShown(after[i]), describeShown(before[i]));
        }
    }
    if (before.size() != after.size()) {
        return QStringLiteral("%1 paragraphs after the save, %2 before").arg(after.size()).arg(before.size());
    }
    return std::nullopt;
}

} // namespace quillary::fuzz
