/*
 * Checks the Markdown writer at three levels: whole texts, single lines of runs, and a cache that
 * writes again after edits. Most expected strings start from a small builder that appends
 * paragraphs to one attributed text and remembers which attributes the next line break must carry.
 * The later tests draw random runs and edits from fixed seeds and compare a shortcut with the full
 * work it replaces: a known read-back with a real parse, and a cached write with a whole one.
 */
#include "EditorTextHelpers.h"

#include "markdown/InlineSyntax.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownWriteCache.h"
#include "support/TestSupport.h"

#include <random>

using namespace quillary;
using namespace quillary::MarkdownDocument;
using quillary::test::roundTrip;

namespace {

// Builds editor text paragraph by paragraph, the way the parser lays it out.
class EditorText {
public:
    // The text is read as inline Markdown, so marks and escapes in it take effect, while the
    // number reaches the text only through the prefix. An empty paragraph adds no content of its
    // own, so its kind lives on in m_separator and is lost unless a break follows.
    EditorText &para(MDBlockType type, const QString &text, int indent = 0, int number = 1)
    {
        separate();
        if (auto prefix = prefixString(type, number, indent)) {
            m_text.append(*prefix);
        }
        MDAttributedString content = applyInlineMarks(text, type);
        // applyInlineMarks is given no indent, so it is set on the content afterwards.
        content.modifyAttributes(0, content.length(), [&](MDAttributes &a) { a.indent = indent; });
        m_text.append(content);
        m_separator = blockAttributes(type, indent);
        return *this;
    }
    // A run with explicit attributes appended to the current paragraph.
    EditorText &run(const QString &text, const std::function<void(MDAttributes &)> &change, MDBlockType type = MDBlockType::body)
    {
        // Text goes in as it stands, with no inline parsing, so a backslash here is a literal one.
        // Neither separate() nor m_separator is touched: call newParagraph() first, with the same
        // type, or the run joins the paragraph before it and the next break carries the wrong
        // kind.
        MDAttributes a = blockAttributes(type, 0);
        change(a);
        m_text.append(text, a);
        return *this;
    }
    // With no run after it, this leaves an empty paragraph, which mixedNote() uses between a list
    // and a code block.
    EditorText &newParagraph(MDBlockType type = MDBlockType::body)
    {
        separate();
        m_separator = blockAttributes(type, 0);
        return *this;
    }
    EditorText &attachment(MDBlockType type, const QString &markdown)
    {
        separate();
        MDAttributes a = attachmentBlockAttributes(markdown, type);
        // The divider serves as the attachment for images and tables too, because the tests expect
        // the Markdown stored in the attributes to be written, whatever the attachment object is.
        a.attachment = MDAttachment::divider();
        m_text.append(QStringView(&kAttachmentCharacter, 1), a);
        m_separator = blockAttributes(MDBlockType::body, 0);
        return *this;
    }
    // One call is one line of code. Its break takes the same attributes, language included, so two
    // calls in a row with one language come out inside a single fence.
    EditorText &code(const QString &line, const QString &lang)
    {
        separate();
        MDAttributes a = blockAttributes(MDBlockType::code, 0);
        a.codeLang = lang;
        m_text.append(line, a);
        m_separator = a;
        return *this;
    }
    // Gives an empty last paragraph a character to carry its kind; without it, an empty code block
    // at the end would leave no trace in the text.
    EditorText &trailingBreak()
    {
        m_text.append(u"\n", m_separator);
        return *this;
    }
    [[nodiscard]] QString markdown() const { return attributedToMarkdown(m_text); }
    [[nodiscard]] const MDAttributedString &text() const { return m_text; }

private:
    // A break belongs to the paragraph it ends, so this must run before m_separator is set for the
    // new one. The first paragraph has nothing to end and gets no break.
    void separate()
    {
        if (!m_first) {
            m_text.append(u"\n", m_separator);
        }
        m_first = false;
    }

    MDAttributedString m_text;
    MDAttributes m_separator = blockAttributes(MDBlockType::body, 0);
    bool m_first = true;
};

// Needs attributes whose font is already set, since it is dereferenced.
void bold(MDAttributes &a)
{
    a.font = boldFont(*a.font);
}

} // namespace

TEST(WriterTest, LinesAndBlankLines)
{
    EXPECT_EQ(attributedToMarkdown({}), QString());
    EXPECT_EQ(EditorText().para(MDBlockType::body, "abc").markdown(), QStringLiteral("abc"));
    EXPECT_EQ(EditorText().para(MDBlockType::body, "abc").trailingBreak().markdown(), QStringLiteral("abc\n"));
    // An empty first paragraph is written as its bare newline, with no blank line added before the
    // text.
    EXPECT_EQ(EditorText().para(MDBlockType::body, "").para(MDBlockType::body, "abc").markdown(), QStringLiteral("\nabc"));
    // One break between body paragraphs becomes two newlines, while list items keep a single one.
    EXPECT_EQ(EditorText().para(MDBlockType::body, "one").para(MDBlockType::body, "two").markdown(),
              QStringLiteral("one\n\ntwo"));
    EXPECT_EQ(EditorText().para(MDBlockType::bullet, "one").para(MDBlockType::bullet, "two").markdown(),
              QStringLiteral("- one\n- two"));
    EXPECT_EQ(EditorText().para(MDBlockType::body, "p").para(MDBlockType::bullet, "b").markdown(),
              QStringLiteral("p\n\n- b"));
    // The empty paragraph adds one newline to the usual two, giving three.
    EXPECT_EQ(EditorText().para(MDBlockType::body, "one").para(MDBlockType::body, "").para(MDBlockType::body, "two").markdown(),
              QStringLiteral("one\n\n\ntwo"));
}

TEST(WriterTest, NumberedListsCountFromTheShownFirstNumber)
{
    // Only the first number counts: the shown 9 and 1 are ignored and the list runs 3, 4, 5.
    EXPECT_EQ(EditorText()
                  .para(MDBlockType::numbered, "a", 0, 3)
                  .para(MDBlockType::numbered, "b", 0, 9)
                  .para(MDBlockType::numbered, "c", 0, 1)
                  .markdown(),
              QStringLiteral("3. a\n4. b\n5. c"));
    EXPECT_EQ(EditorText()
                  .para(MDBlockType::numbered, "a")
                  .para(MDBlockType::body, "")
                  .para(MDBlockType::numbered, "b", 0, 2)
                  .markdown(),
              QStringLiteral("1. a\n\n2. b"));
    // The bullet ends the numbered list, so the next item starts from its own shown 7 rather than
    // going on to 5.
    EXPECT_EQ(EditorText()
                  .para(MDBlockType::numbered, "a", 0, 4)
                  .para(MDBlockType::bullet, "x")
                  .para(MDBlockType::numbered, "b", 0, 7)
                  .markdown(),
              QStringLiteral("4. a\n- x\n7. b"));
    // The nested item is shown as 5 but written as 1, and the outer list carries on to 3 across
    // it.
    EXPECT_EQ(EditorText()
                  .para(MDBlockType::numbered, "a")
                  .para(MDBlockType::numbered, "b", 0, 2)
                  .para(MDBlockType::numbered, "n", 1, 5)
                  .para(MDBlockType::numbered, "c", 0, 3)
                  .markdown(),
              QStringLiteral("1. a\n2. b\n  1. n\n3. c"));
}

TEST(WriterTest, IndentsAreWrittenPerBlockKind)
{
    // Body text and quotes take four no-break spaces a level, so indent 2 gives eight.
    EXPECT_EQ(EditorText().para(MDBlockType::body, "x", 2).markdown(), QString(8, QChar(0x00A0)) + u'x');
    // List items take two plain spaces a level and stop at three levels here: indent 5 gives six
    // spaces, not ten.
    EXPECT_EQ(EditorText().para(MDBlockType::bullet, "x", 5).markdown(), QStringLiteral("      - x"));
    EXPECT_EQ(EditorText().para(MDBlockType::quote, "q", 1).markdown(), QString(4, QChar(0x00A0)) + QStringLiteral("> q"));
    EXPECT_EQ(EditorText().para(MDBlockType::todoDone, "t", 1).markdown(), QStringLiteral("  - [x] t"));
}

TEST(WriterTest, CodeBlocksAreFenced)
{
    EXPECT_EQ(EditorText().code("let a = 1", "json").code("b = 2", "json").markdown(),
              QStringLiteral("```json\nlet a = 1\nb = 2\n```"));
    // The break after the empty line carries the code attributes, which yields a pair of fences
    // with nothing between them and a newline after.
    EXPECT_EQ(EditorText().para(MDBlockType::body, "x").code("", "").trailingBreak().markdown(),
              QStringLiteral("x\n\n```\n```\n"));
    EXPECT_EQ(EditorText().code("a * \\b", "").markdown(), QStringLiteral("```\na * \\b\n```"));
    // A list item may follow the closing fence directly; a body paragraph gets a blank line.
    EXPECT_EQ(EditorText().code("c", "").para(MDBlockType::bullet, "b").markdown(), QStringLiteral("```\nc\n```\n- b"));
    EXPECT_EQ(EditorText().code("c", "").para(MDBlockType::body, "p").markdown(), QStringLiteral("```\nc\n```\n\np"));
}

TEST(WriterTest, RunsAreEscapedAndWrapped)
{
    // para() reads the escape into a plain star, which the writer must then escape again.
    EXPECT_EQ(EditorText().para(MDBlockType::body, "a\\*b").markdown(), QStringLiteral("a\\*b"));
    EXPECT_EQ(EditorText().newParagraph().run("C:\\dir", [](MDAttributes &) {}).markdown(), QStringLiteral("C:\\\\dir"));
    // Spaces at the edges of a bold run move outside the marks, and a run of nothing but spaces,
    // as in the next case, loses its marks.
    EXPECT_EQ(EditorText().newParagraph().run("a", [](MDAttributes &) {}).run(" word ", bold).run("b", [](MDAttributes &) {}).markdown(),
              QStringLiteral("a **word** b"));
    EXPECT_EQ(EditorText().newParagraph().run("a", [](MDAttributes &) {}).run("  ", bold).run("b", [](MDAttributes &) {}).markdown(),
              QStringLiteral("a  b"));
    // Unescaped, this body text would read back as a heading.
    EXPECT_EQ(EditorText().newParagraph().run("## x", [](MDAttributes &) {}).markdown(), QStringLiteral("\\## x"));
    // Bold in a heading is left out, since it would not be read back as a mark.
    EXPECT_EQ(EditorText().newParagraph(MDBlockType::h2).run("x", bold, MDBlockType::h2).markdown(), QStringLiteral("## x"));
    // Runs that differ only in size are one run.
    EXPECT_EQ(EditorText()
                  .newParagraph()
                  .run("a", bold)
                  .run("b", [](MDAttributes &a) { a.font = boldFont(*a.font); a.font->size = 30; })
                  .markdown(),
              QStringLiteral("**ab**"));
    EXPECT_EQ(EditorText().newParagraph().run("x", [](MDAttributes &a) { a.font = italicFont(boldFont(*a.font)); }).markdown(),
              QStringLiteral("***x***"));
    EXPECT_EQ(EditorText().newParagraph().run("x", [](MDAttributes &a) { bold(a); a.highlight = true; }).markdown(),
              QStringLiteral("==**x**=="));
    // Bold goes outside the link, and the underline on linked text is not written.
    EXPECT_EQ(EditorText().newParagraph().run("x", [](MDAttributes &a) { bold(a); a.linkURL = QStringLiteral("u"); a.underline = 1; }).markdown(),
              QStringLiteral("**[x](u)**"));
    // Code is the innermost mark, because marks placed between the backticks would be literal
    // text.
    EXPECT_EQ(EditorText().newParagraph().run("c", [](MDAttributes &a) { a.inlineCode = true; bold(a); }).markdown(),
              QStringLiteral("**`c`**"));
}

TEST(WriterTest, EscapeMarkerPairsOnlyBetweenText)
{
    // A pair is escaped when text touches it on both sides. Spaces around it, or nothing before
    // it, leave it alone, and a run of four has each character escaped.
    const std::vector<std::pair<QString, QString>> cases = {
        {"a==b", "a\\=\\=b"},
        {"a~~b", "a\\~\\~b"},
        {"a++b", "a\\+\\+b"},
        {"a == b", "a == b"},
        {"==b", "==b"},
        {"a=b", "a=b"},
        {"a====b", "a\\=\\=\\=\\=b"},
    };
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(escapeMarkerPairs(input), expected) << input.toStdString();
    }
}

TEST(WriterTest, AttachmentsWriteTheirStoredMarkdown)
{
    EXPECT_EQ(EditorText().attachment(MDBlockType::image, "![a](b.png)").markdown(), QStringLiteral("![a](b.png)"));
    EXPECT_EQ(EditorText().attachment(MDBlockType::table, "| a |\n| --- |").para(MDBlockType::body, "x").markdown(),
              QStringLiteral("| a |\n| --- |\n\nx"));
    // The stored form is kept: three stars are not turned into dashes.
    EXPECT_EQ(EditorText().attachment(MDBlockType::divider, "***").markdown(), QStringLiteral("***"));
}

TEST(WriterTest, OtherLineTerminatorsStayInTheirParagraph)
{
    // Only "\n" ends a line: a carriage return or a line separator inside a paragraph is
    // written as text and reads back into the same paragraph.
    for (const QString &text : {QStringLiteral("a\rb"), QStringLiteral("a\u2028b"), QStringLiteral("<b>\rx")}) {
        // The block type is set by hand to raw for text that opens with a tag, as the builder is
        // not used here.
        const auto type = text.startsWith(u'<') ? MDBlockType::raw : MDBlockType::body;
        MDAttributedString editor(text, blockAttributes(type, 0));
        EXPECT_EQ(attributedToMarkdown(editor), text);
        EXPECT_EQ(markdownToAttributed(text).string(), text);
    }
}

TEST(WriterTest, InlineRunsToMarkdownWritesOneLine)
{
    const auto text = markdownToAttributed(u"- [ ] **open**");
    // The type, number and indent passed in decide the prefix, not those of the text: an open
    // to-do is written as done, and indent 2 gives four spaces.
    EXPECT_EQ(inlineRunsToMarkdown(text, 0, text.length(), MDBlockType::todoDone, 1, 2), QStringLiteral("    - [x] **open**"));
    EXPECT_EQ(inlineRunsToMarkdown(text, 0, text.length(), MDBlockType::numbered, 12, 0), QStringLiteral("12. **open**"));
}

TEST(WriterTest, CanonicalNotesSurviveTheRoundTrip)
{
    // These notes already have the writer's own spacing: a blank line between body paragraphs,
    // none between list items of one kind, and an extra newline for each empty paragraph.
    const QStringList notes = {
        "# Title\n\nSome **bold**, *italic*, ~~struck~~, ++under++, ==marked== and `code`.\n\n- one\n- two\n  - nested\n\n1. first\n2. second\n\n- [ ] open\n- [x] done\n\n> quoted text\n\n---\n\n![pic](https://x.test/p.png#w=320)\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n\n```js\nlet x = 1;\n```\n\n<div>raw</div>\n\n### Small [link](https://x.test/a)",
        "3. three\n4. four\n\n\nbody after two blank lines",
        "\u00a0\u00a0\u00a0\u00a0indented once\n\n## Sub\n\ntext",
        "line with trailing break\n",
    };
    for (const QString &note : notes) {
        EXPECT_EQ(roundTrip(note), note) << note.toStdString();
    }
}

// The writer leaves out the read-back parse for lines it knows read back as their runs. Over
// random runs of text full of mark characters, every line it knows so must read back, and the
// shortcut must hold for a good share of ordinary lines.
TEST(WriterTest, LinesKnownToReadBackDoReadBack)
{
    // The first three atoms must stay letters and a space, because ordinary lines draw from those
    // alone. The last one is half of a surrogate pair.
    const QStringList atoms = {"a", "bc", " ", "\t", "*", "\\", "`", "[", "]", "(", ")", "=", "==", "+", "++",
                               "~", "~~", "_", "#", "\u00a0", "\r", "\U0001F600", QString(QChar(0xD83D))};
    // Several targets hold brackets, spaces or mark characters that could clash with the link
    // syntax or with marks around it.
    const QStringList links = {"https://x.test/a", "u", "a b", "x(1)", "q=1&r==2", "p*q", "t`", ""};
    // Types whose runs keep every mark (a heading's bold, a quote's italic and a done to-do's
    // strikethrough are never read as marks).
    const std::vector<MDBlockType> types = {MDBlockType::body, MDBlockType::bullet, MDBlockType::numbered, MDBlockType::todo};
    // The fixed seed and the plain remainder give the same lines on every run and platform; a
    // standard distribution could differ between libraries. The count must not be zero, as it is
    // the divisor.
    std::mt19937 random(20261214);
    auto pick = [&random](qsizetype count) { return qsizetype(random() % quint32(count)); };
    int known = 0;
    int plainKnown = 0;
    int plainLines = 0;
    const int lines = 20000;
    for (int n = 0; n < lines; ++n) {
        std::vector<QString> texts;
        std::vector<LineRun> runs;
        const qsizetype runCount = 1 + pick(4);
        // Ordinary lines: letters and spaces around a few marks.
        const bool ordinary = n % 2 == 0;
        texts.reserve(size_t(runCount));
        for (qsizetype r = 0; r < runCount; ++r) {
            QString text;
            const qsizetype length = 1 + pick(4);
            for (qsizetype k = 0; k < length; ++k) {
                text += ordinary ? atoms[pick(3)] : atoms[pick(atoms.size())];
            }
            Marks marks;
            // Ordinary lines draw from ten cases, and the tenth leaves the run unmarked. Other
            // lines draw from nine, so they always land on a case that sets marks.
            switch (pick(ordinary ? 10 : 9)) {
            case 0: marks.code = true; break;
            case 1: marks.bold = true; break;
            case 2: marks.italic = true; break;
            case 3: marks.bold = marks.italic = true; break;
            case 4: marks.struck = true; break;
            case 5: marks.underlined = true; break;
            case 6: marks.highlighted = true; break;
            case 7: marks.link = links[pick(links.size())]; break;
            case 8: marks.bold = true; marks.highlighted = pick(2) == 0; marks.link = pick(2) == 0 ? std::optional<QString>(QStringLiteral("u")) : std::nullopt; break;
            default: break;
            }
            // Neighbours with equal marks would read back as one run, so the second is dropped.
            // The first run is always kept, so a line is never left without runs.
            if (!runs.empty() && runs.back().marks == marks) {
                continue;
            }
            texts.push_back(text);
            runs.push_back({marks, QStringView()});
        }
        // Runs only view their text, so the views are set once the list of texts is complete, and
        // the list must outlive them. Both lists grow together, which keeps the indexes in step.
        for (size_t r = 0; r < runs.size(); ++r) {
            runs[r].text = texts[r];
        }
        const MDBlockType type = types[size_t(pick(qsizetype(types.size())))];
        const WrittenInline written = writeLineRuns(runs, type);
        if (ordinary) {
            ++plainLines;
        }
        // A line without the flag claims nothing, so there is nothing to check.
        if (!written.readsBackByConstruction) {
            continue;
        }
        ++known;
        plainKnown += ordinary ? 1 : 0;
        EXPECT_TRUE(readsBackTheSame(written.markdown, runs, type)) << written.markdown.toStdString();
    }
    // Half of the 20000 lines are ordinary, so at least 3334 of those 10000 must take the
    // shortcut. The second check fails if the flag is simply set on every line.
    EXPECT_GT(plainKnown, plainLines / 3);
    EXPECT_LT(known, lines);
}

namespace {

// A note with every kind of block the writer carries state across: numbered lists at several
// depths, code blocks (one with a fence inside, one empty), quotes, to-dos and attachments.
MDAttributedString mixedNote()
{
    EditorText note;
    note.para(MDBlockType::h1, "Title")
        .para(MDBlockType::body, "Some **bold** text")
        .para(MDBlockType::numbered, "one", 0, 1)
        .para(MDBlockType::numbered, "two", 0, 2)
        .para(MDBlockType::numbered, "nested", 1, 1)
        .para(MDBlockType::numbered, "three", 0, 3)
        .newParagraph()
        .code("int x;", "cpp")
        .code("```", "cpp")
        .code("", "cpp")
        .para(MDBlockType::quote, "quoted")
        .attachment(MDBlockType::image, "![a](b.png)")
        .para(MDBlockType::todo, "task")
        .para(MDBlockType::bullet, "item")
        .code("", "")
        .para(MDBlockType::body, "9 lives")
        .attachment(MDBlockType::table, "| a |\n| --- |")
        .para(MDBlockType::numbered, "again", 0, 1)
        .code("tail", "py")
        .trailingBreak();
    // Returned by value, so the copy outlives the local builder. The closing break lets copies be
    // appended one after another without joining paragraphs.
    return note.text();
}

} // namespace

// The Markdown written again after each edit is that of a whole write, byte for byte; and
// an edit made in place gives the text a rebuilt one would have.
TEST(WriterTest, IncrementalWriteEqualsAWholeWrite)
{
    const MDAttributedString start = mixedNote();
    std::mt19937 random(7);
    // Zero is allowed here, unlike in the test above, because the text can become empty.
    const auto pick = [&random](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(random() % quint32(n)); };
    const QStringList inserts = {"x", "\n", "ab\ncd", "```", "1. ", " ", "\n\n", QString(QChar(kAttachmentCharacter))};
    MDAttributedString text = start;
    // An edit in place leaves the runs a rebuilt text has: maximal, none empty.
    const auto replace = [&text](qsizetype at, qsizetype length, const MDAttributedString &with) {
        // The expected text is put together from the slices on either side of the edit. A failed
        // assertion leaves only this lambda, not the test.
        MDAttributedString expected = text.mid(0, at);
        expected.append(with);
        expected.append(text.mid(at + length, text.length() - at - length));
        text.replace(at, length, with);
        ASSERT_EQ(text, expected);
    };
    // One cache lives through all the steps, so whatever it keeps from earlier texts is put to the
    // test by each later edit.
    MarkdownWriteCache cache;
    ASSERT_EQ(cache.write(text), attributedToMarkdown(text));
    for (int step = 0; step < 3000; ++step) {
        // Going back to the full note every 500 steps keeps random deletions from leaving little
        // to test.
        if (step % 500 == 0) {
            text = start;
        }
        const qsizetype length = text.length();
        // The position may equal the length, which stands for the end of the text.
        const qsizetype at = pick(length + 1);
        switch (pick(5)) {
        case 0: // typing with the attributes of the character before
        case 1: // pasting with those of another paragraph
            if (length == 0) {
                text = MDAttributedString(inserts[pick(inserts.size())], blockAttributes(MDBlockType::body, 0));
            } else {
                // Both cases run this same code: the step number, not the case drawn, decides
                // whether the attributes come from the character before or from a random one.
                const qsizetype from = step % 5 == 0 ? std::max<qsizetype>(at - 1, 0) : pick(length);
                replace(at, 0, MDAttributedString(inserts[pick(inserts.size())], text.attributesAt(std::min(from, length - 1))));
            }
            break;
        case 2: // Backspace, across paragraphs now and then
            // Removes 1, 9 or 17 characters, cut to what is left after the start. At position 0 it
            // deletes forward, and on an empty text it removes nothing.
            replace(std::max<qsizetype>(at - 1, 0), std::min<qsizetype>(1 + pick(3) * pick(2) * 8, length - std::max<qsizetype>(at - 1, 0)), {});
            break;
        case 3: // a paragraph turned into another kind, as a block command or renumbering does
            if (length > 0) {
                const MDAttributes source = text.attributesAt(pick(length));
                // Covers 1 to 12 characters without regard to paragraph bounds, so kinds can
                // change partway through a line. With length 10 and position 10, the start is
                // pulled back to 9 and one character changes.
                const qsizetype end = std::min(length, at + 1 + pick(12));
                text.modifyAttributes(std::min(at, length - 1), end - std::min(at, length - 1), [&](MDAttributes &a) {
                    a.block = source.block;
                    a.indent = source.indent;
                    a.codeLang = source.codeLang;
                    a.paragraphStyle = source.paragraphStyle;
                });
            }
            break;
        default: // undo or redo: a text seen before comes back
            // Odd steps cut the text at the chosen position instead, which can leave it empty.
            text = step % 2 == 0 ? start : text.mid(0, at);
            break;
        }
        ASSERT_EQ(cache.write(text), attributedToMarkdown(text)) << "step " << step;
    }
}

// A keystroke in a long note writes only the unit it changes.
TEST(WriterTest, IncrementalWriteRewritesOnlyWhatChanged)
{
    MDAttributedString text;
    for (int i = 0; i < 200; ++i) {
        text.append(mixedNote());
    }
    MarkdownWriteCache cache;
    (void)cache.write(text);
    // Searching from the halfway point finds a quote with many notes on both sides, so a write
    // that ran on to either end would show in the count.
    const qsizetype middle = text.string().indexOf(u"quoted", text.length() / 2);
    // The new letter takes the attributes of the character it precedes, so it stays within the
    // quote.
    text.replace(middle, 0, MDAttributedString(QStringLiteral("x"), text.attributesAt(middle)));
    EXPECT_EQ(cache.write(text), attributedToMarkdown(text));
    // The limit leaves room for one unit beside the changed one.
    EXPECT_LE(cache.unitsWritten(), 2);
}
