// Parse, write and parse again: the editor text must come back the same, and what was written
// must be a fixed point of the next save.

#include "EditorTextHelpers.h"

#include "markdown/MarkdownDocument.h"

#include <gtest/gtest.h>

using namespace quillary;
using namespace quillary::MarkdownDocument;
using quillary::test::Paragraph;
using quillary::test::paragraphs;
using quillary::test::roundTrip;
using quillary::test::typeName;

namespace {

// Everything a paragraph of editor text holds that the writer must keep, code spacing included
// (the first and last lines of a code block are spaced apart from its neighbours).
QString fullDescription(const MDAttributedString &text)
{
    QStringList parts;
    qsizetype start = 0;
    for (const Paragraph &p : paragraphs(text)) {
        QString spacing;
        if (p.type == MDBlockType::code && start < text.length()) {
            if (const auto &style = text.attributesAt(start).paragraphStyle) {
                spacing = QStringLiteral("%1/%2").arg(style->spaceBefore).arg(style->spaceAfter);
            }
        }
        parts << QStringLiteral("%1:%2[%3]%4{%5}%6%7")
                     .arg(QString::fromLatin1(typeName(p.type)))
                     .arg(p.indent)
                     .arg(p.prefix, p.text, p.codeLang.value_or(QStringLiteral("-")))
                     .arg(p.startNumber ? QString::number(*p.startNumber) : QString(), spacing);
        start += p.prefix.size() + p.text.size() + 1;
    }
    return parts.join(QStringLiteral(" | "));
}

std::string show(const QString &markdown)
{
    QString s = markdown;
    s.replace(u'\n', QStringLiteral("\u23CE"));
    return s.toStdString();
}

// The editor text read from what was written is the one it was written from, and a second
// save writes the same text again.
void expectStable(const QString &markdown)
{
    const MDAttributedString first = markdownToAttributed(markdown);
    const QString once = attributedToMarkdown(first);
    EXPECT_EQ(fullDescription(markdownToAttributed(once)), fullDescription(first))
        << show(markdown) << " written as " << show(once);
    EXPECT_EQ(roundTrip(once), once) << show(markdown);
}

} // namespace

// Notes in the dialect's own form are written back as they are.
TEST(RoundTripTest, NotesComeBackUnchanged)
{
    const QStringList notes = {
        // Adjacent code blocks stay apart, with their own languages, or none.
        "```js\na\n```\n```py\nb\n```",
        "```js\na\n```\n```js\nb\n```",
        "```\na\n```\n```py\nb\n```",
        "```py\nb\n```\n```\nc\n```",
        "```\n```\n```js\na\n```",
        "```js\na\nb\n```\n```js\nc\n```\n\ntext",
        "- x\n```js\na\n```\n```py\nb\n```\n- y",
        // An empty quote line is a quote: it ends a numbered list, and the next list starts
        // again.
        "1. a\n>\n1. b",
        "1. a\n>\n>\n1. b",
        "> q\n>\n> r",
        ">\n\ntext after",
        "- a\n>\n- b",
        "\u00a0\u00a0\u00a0\u00a0>\n1. b",
    };
    for (const QString &note : notes) {
        EXPECT_EQ(roundTrip(note), note) << show(note);
        expectStable(note);
    }
}

// Any two blocks written back to back, with any spacing, and any block between the items of a
// list, read back as the same blocks.
TEST(RoundTripTest, AdjacentBlocksKeepTheirKinds)
{
    const QStringList blocks = {
        "x", "# h", "## h", "### h", "- b", "-", "1. n", "1.", "3. n", "- [ ] t", "- [ ]", "- [x] d",
        "> q", ">", "```js\na\n```", "```py\nb\n```", "```\nc\n```", "```\n```", "<b>r</b>",
        "![a](p.png)", "---", "| a |\n| --- |", "<!--quillary-table:{\"widths\":[null,240],\"heights\":[48]}-->\n| A | B |\n| --- | --- |",
        "  - nested", "  1. nested", "  - [ ] nested", "\u00a0\u00a0\u00a0\u00a0in",
        "\u00a0\u00a0\u00a0\u00a0>",
    };
    const QStringList separators = {"\n", "\n\n", "\n\n\n"};
    for (const QString &a : blocks) {
        for (const QString &b : blocks) {
            // An empty paragraph at the very end has no character to carry its kind, so an
            // indented empty quote there cannot come back (the blank lines before it take its
            // indent when read).
            if (b == blocks.back()) {
                continue;
            }
            for (const QString &sep : separators) {
                expectStable(a + sep + b);
            }
        }
    }
    for (const QString &list : {QStringLiteral("1. n"), QStringLiteral("2. n"), QStringLiteral("- b")}) {
        for (const QString &between : blocks) {
            for (const QString &sep : separators) {
                expectStable(list + u'\n' + between + sep + list);
                expectStable(list + sep + between + u'\n' + list);
            }
        }
    }
}

// Characters that could read as marks come back as themselves, beside marks or text, in any
// script and beside broken surrogates, however the writer escapes them.
TEST(RoundTripTest, MarkCharactersInTextComeBackAsThemselves)
{
    const QStringList texts = {
        "a\\==b and a == b", "x\\+\\+y\\+\\+z", "\\~\\~a and b\\~\\~", "==", "++ at the start", "ends with ~~",
        "a\\*b \\\\ c", "**a\\=\\=b** then *c\\+\\+d*", "~~struck \\=\\= pair~~", "[link \\=\\=](https://x.test/a)",
        "`code == ++`", "\u00e9\\=\\=\u00e9 \U0001F600\\+\\+\U0001F600", QStringLiteral("broken ") + QChar(0xD800) + QStringLiteral(" high\\=\\=x"),
        QStringLiteral("broken ") + QChar(0xDC00) + QStringLiteral(" low *i*"), "Star*s and back\\\\slashes\\* everywhere*",
    };
    for (const QString &text : texts) {
        expectStable(text);
        expectStable("- " + text);
        expectStable("> " + text);
    }
}
