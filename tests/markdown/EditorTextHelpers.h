/*
 * Flattens attributed editor text into short strings that a test can compare with one literal. One
 * path cuts the text into paragraphs and prints block type, indent, list number and content; the
 * other walks the attribute runs and prints inline marks, paying no heed to paragraph ends. Both
 * tell generated markers from content by the prefix attribute, not by the characters. The last
 * helper passes Markdown through reader and writer, for checks that a save keeps it.
 */
#pragma once

#include "markdown/MarkdownDocument.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <vector>

namespace quillary::test {

// One paragraph of editor text as tests look at it.
struct Paragraph {
    MDBlockType type = MDBlockType::body;
    int indent = 0;
    QString prefix;   // the generated marker text ("•\t", "3.\t", "\uFFFC\t")
    QString text;     // the content after the prefix
    std::optional<int> startNumber;
    std::optional<QString> codeLang;
};

// Splits editor text at "\n". A paragraph's type and indent are read from its first character,
// or, for an empty paragraph, from the "\n" that ends it.
inline std::vector<Paragraph> paragraphs(const MDAttributedString &text)
{
    std::vector<Paragraph> result;
    if (text.isEmpty()) {
        return result;
    }
    const QString &s = text.string();
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = s.indexOf(u'\n', start);
        const qsizetype end = nl < 0 ? s.size() : nl;
        Paragraph p;
        // -1 means an empty last paragraph, which has no character to read, so it keeps the
        // defaults: "a\n" gives "a" and then an empty body paragraph with indent 0.
        const qsizetype probe = end > start ? start : (nl >= 0 ? nl : -1);
        if (probe >= 0) {
            const MDAttributes &a = text.attributesAt(probe);
            p.type = mdBlockTypeOrBody(a.block);
            p.indent = a.indent.value_or(0);
            p.codeLang = a.codeLang;
        }
        for (qsizetype i = start; i < end; ++i) {
            const MDAttributes &a = text.attributesAt(i);
            if (a.prefix) {
                p.prefix += s[i];
                if (a.startNumber) {
                    p.startNumber = a.startNumber;
                }
            } else {
                p.text += s[i];
            }
        }
        result.push_back(p);
        if (nl < 0) {
            break;
        }
        start = nl + 1;
    }
    return result;
}

inline const char *typeName(MDBlockType type)
{
    // The enum value is the index, unchecked, so the names must follow the numeric order of
    // MDBlockType and grow with it.
    static const char *names[] = {"body", "h1", "h2", "h3", "bullet", "numbered", "quote",
                                  "todo", "todoDone", "raw", "image", "divider", "table", "code"};
    return names[static_cast<int>(type)];
}

// "type:indent:text" for each paragraph, joined by " | ", for compact table expectations.
inline QString describe(const MDAttributedString &text)
{
    QStringList parts;
    for (const Paragraph &p : paragraphs(text)) {
        QString part = QString::fromLatin1(typeName(p.type));
        if (p.indent != 0) {
            part += u':' + QString::number(p.indent);
        }
        // Dropping the dot and tab leaves the number: "3.\t" at indent 1 with text "x" prints as
        // "numbered:1#3 x".
        if (!p.prefix.isEmpty() && p.type == MDBlockType::numbered) {
            part += u'#' + p.prefix.chopped(2);
        }
        if (!p.text.isEmpty()) {
            part += u' ' + p.text;
        }
        parts << part;
    }
    return parts.join(QStringLiteral(" | "));
}

// The runs of one paragraph's content as "text{marks}" pieces, for inline expectations.
inline QString describeMarks(const MDAttributedString &text, MDBlockType type = MDBlockType::body)
{
    QStringList parts;
    bool lastPlain = false;
    for (qsizetype r = 0; r < text.runCount(); ++r) {
        const MDAttributes &a = text.runAttributes(r);
        if (a.prefix) {
            continue;
        }
        QString piece = text.string().mid(text.runStart(r), text.runEnd(r) - text.runStart(r));
        QStringList marks;
        if (a.inlineCode) {
            marks << QStringLiteral("code");
        }
        if (a.font && a.font->isBold() && type != MDBlockType::h1 && type != MDBlockType::h2 && type != MDBlockType::h3) {
            marks << QStringLiteral("b");
        }
        if (a.font && a.font->isItalic() && type != MDBlockType::quote) {
            marks << QStringLiteral("i");
        }
        if (a.strikethrough && type != MDBlockType::todoDone) {
            marks << QStringLiteral("s");
        }
        // Links carry an underline of their own, so "u" is reported only outside them.
        if (a.underline && !a.linkURL) {
            marks << QStringLiteral("u");
        }
        if (a.highlight) {
            marks << QStringLiteral("hl");
        }
        if (a.linkURL) {
            marks << QStringLiteral("link=") + *a.linkURL;
        }
        if (!marks.isEmpty()) {
            piece += u'{' + marks.join(u',') + u'}';
        }
        // Neighbouring plain runs are joined, so a split caused by an attribute not printed here
        // doesn't show. Marked runs stay separate even when their marks are equal.
        if (lastPlain && marks.isEmpty()) {
            parts.back() += piece;
        } else {
            parts << piece;
        }
        lastPlain = marks.isEmpty();
    }
    return parts.join(u'|');
}

// Markdown -> editor text -> Markdown.
inline QString roundTrip(const QString &markdown)
{
    return MarkdownDocument::attributedToMarkdown(MarkdownDocument::markdownToAttributed(markdown));
}

} // namespace quillary::test
