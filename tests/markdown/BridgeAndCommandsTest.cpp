/*
 * Checks the names of the editor commands and the bridge that carries attributed text into a
 * QTextDocument and back. Attributes of characters travel in the character formats of the
 * fragments, and those of a paragraph's end in the block format. Loading and then reading must
 * give an equal text. The last two tests also compare the formats themselves, since two formats
 * may read back alike and still differ.
 */
#include "EditorTextHelpers.h"

#include "markdown/DocumentEditorCommand.h"
#include "markdown/MarkdownTextDocumentBridge.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTextBlock>
#include <QTextDocument>

using namespace quillary;
using namespace quillary::MarkdownDocument;

TEST(EditorCommandTest, NamesAreExactAndComplete)
{
    EXPECT_EQ(editorCommandFromRaw(QStringLiteral("bold")), DocumentEditorCommand::bold);
    // Names match exactly: another case, a trailing space or an empty string gives nullopt, not
    // the nearest command.
    for (const char *wrong : {"Bold", "BOLD", "bold ", ""}) {
        EXPECT_EQ(editorCommandFromRaw(QString::fromLatin1(wrong)), std::nullopt) << wrong;
    }
    const auto all = allEditorCommands();
    // A command added or removed has to change this number. It is an ASSERT because front() and
    // back() below need a list that is not empty.
    ASSERT_EQ(all.size(), 18);
    EXPECT_EQ(rawValue(all.front()), QStringLiteral("bold"));
    EXPECT_EQ(rawValue(all.back()), QStringLiteral("insertImage"));
    for (auto command : all) {
        // Each command must come back both from its name and from the user info a notification
        // carries.
        EXPECT_EQ(editorCommandFromRaw(rawValue(command)), command);
        EXPECT_EQ(editorCommandFromNotification(editorCommandUserInfo(command)), command);
    }
    EXPECT_EQ(editorCommandFromNotification({}), std::nullopt);
    // The name is looked up under "object". A missing key, a value that is not a string and an
    // unknown name all give nullopt.
    EXPECT_EQ(editorCommandFromNotification({{QStringLiteral("object"), 7}}), std::nullopt);
    EXPECT_EQ(editorCommandFromNotification({{QStringLiteral("object"), QStringLiteral("Bold")}}), std::nullopt);
}

TEST(DocumentBridgeTest, EditorTextSurvivesATextDocument)
{
    QFile file(QStringLiteral(QUILLARY_MARKDOWN_TEST_DATA "/corpus/mixed-meeting.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The added code block has an empty line inside. A paragraph without characters has no
    // fragment, so nothing in it can carry a character format.
    const QString markdown = QString::fromUtf8(file.readAll()) + QStringLiteral("\n\n```\ncode\n\n```\n");
    const MDAttributedString text = markdownToAttributed(markdown);

    QTextDocument document;
    MarkdownTextDocumentBridge::load(text, &document);
    // Each newline of the text becomes a border between two blocks, so n newlines make n + 1
    // blocks.
    EXPECT_EQ(document.blockCount(), text.string().count(u'\n') + 1);
    const MDAttributedString back = MarkdownTextDocumentBridge::read(&document);
    EXPECT_EQ(back.string(), text.string());
    // The line above compares characters alone; this one takes in the attributes too.
    EXPECT_TRUE(back == text);
    EXPECT_EQ(attributedToMarkdown(back), attributedToMarkdown(text));

    // Block attributes are user properties of the text's formats, attachments object characters.
    const QTextBlock first = document.begin();
    EXPECT_EQ(first.begin().fragment().charFormat().intProperty(MarkdownTextDocumentBridge::kBlock), int(MDBlockType::h1));
    bool sawTable = false;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // The block type alone would not prove that the table is an attachment, so the object
            // type is checked with it.
            if (f.objectType() == MarkdownTextDocumentBridge::kAttachmentObjectType
                && f.intProperty(MarkdownTextDocumentBridge::kBlock) == int(MDBlockType::table)) {
                sawTable = true;
            }
        }
    }
    EXPECT_TRUE(sawTable);
}

TEST(DocumentBridgeTest, TypedTextWithoutDescriptionsReadsAsPlainFormatting)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFont(satoshiFont(16, MDFontWeight::regular).toQFont());
    // Must follow setFont, which sets the weight along with the rest of the font and would undo
    // the bold. The format has none of the bridge's own properties, so read() has to tell bold
    // from the font.
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("plain "));
    cursor.insertText(QStringLiteral("strong"), bold);
    EXPECT_EQ(attributedToMarkdown(MarkdownTextDocumentBridge::read(&document)), QStringLiteral("plain **strong**"));
}

// Loading converts equal attributes once, yet every run gets the very format the bridge makes
// for its attributes, property order included; and equal attributes share one paragraph end.
TEST(DocumentBridgeTest, LoadedRunsCarryTheFormatOfTheirAttributes)
{
    // Three rounds of the same blocks make equal attributes recur, while the number in the
    // addresses gives each round its own links. arg() fills in each %1 of the string at once.
    QString note;
    for (int i = 0; i < 3; ++i) {
        note += QStringLiteral("# H %1\n\nSee [a](https://a.test/%1) and [b](https://b.test/%1).\n\n- [ ] task %1\n\n"
                               "![c](https://img.test/%1.png)\n\n---\n\n| A |\n| --- |\n| %1 |\n\n1. one\n2. two\n\n")
                    .arg(i);
    }
    const MDAttributedString text = markdownToAttributed(note);
    QTextDocument document;
    MarkdownTextDocumentBridge::load(text, &document);
    int runs = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment's position serves as an index into the text because a block border takes
            // one position, just as a newline takes one character.
            const QTextCharFormat expected = MarkdownTextDocumentBridge::charFormat(text.attributesAt(fragment.position()));
            EXPECT_EQ(fragment.charFormat().properties().keys(), expected.properties().keys());
            EXPECT_EQ(fragment.charFormat(), expected) << fragment.text().toStdString();
            ++runs;
        }
    }
    // Guards against a document that loaded with next to no runs, for which the loop above would
    // pass without testing much.
    EXPECT_GT(runs, 30);
    EXPECT_EQ(MarkdownTextDocumentBridge::read(&document), text);
}

// The attributes of a paragraph's end go into its block format with a key of their value, so
// formats that differ only there are told apart by their hash: set again from the same value the
// format is the very one loading made, and from another value a different one that reads back as it.
TEST(DocumentBridgeTest, AParagraphEndsAttributesMakeTheSameFormatHoweverTheyAreSet)
{
    const MDAttributedString text = markdownToAttributed(QStringLiteral("```js\none\ntwo\nthree\n```\n\n```sql\none\ntwo\nthree\n```"));
    QTextDocument document;
    MarkdownTextDocumentBridge::load(text, &document);
    // Block 1 lies in the js code and block 5 in the sql code; the assertions below confirm it
    // before the two formats are compared.
    const QTextBlockFormat js = document.findBlockByNumber(1).blockFormat();
    const QTextBlockFormat sql = document.findBlockByNumber(5).blockFormat();
    ASSERT_EQ(MarkdownTextDocumentBridge::separatorAttributes(js).value<MDAttributes>().codeLang, QStringLiteral("js"));
    ASSERT_EQ(MarkdownTextDocumentBridge::separatorAttributes(sql).value<MDAttributes>().codeLang, QStringLiteral("sql"));

    QTextBlockFormat again = js;
    // An invalid QVariant removes both the attributes and their key, so the format is built up
    // again from a state without them.
    MarkdownTextDocumentBridge::setSeparatorAttributes(again, QVariant());
    EXPECT_FALSE(again.hasProperty(MarkdownTextDocumentBridge::kSeparatorAttributes));
    EXPECT_FALSE(again.hasProperty(MarkdownTextDocumentBridge::kSeparatorKey));
    MarkdownTextDocumentBridge::setSeparatorAttributes(again, MarkdownTextDocumentBridge::separatorAttributes(js));
    EXPECT_EQ(again, js);

    QTextBlockFormat other = js;
    MarkdownTextDocumentBridge::setSeparatorAttributes(other, MarkdownTextDocumentBridge::separatorAttributes(sql));
    EXPECT_NE(other, js);
    // The key has to differ along with the attributes.
    EXPECT_NE(other.intProperty(MarkdownTextDocumentBridge::kSeparatorKey), js.intProperty(MarkdownTextDocumentBridge::kSeparatorKey));
    QTextCursor cursor(document.findBlockByNumber(1));
    cursor.setBlockFormat(other);
    // The first newline, at offset 3, ends "one". The search from 4 finds the one at 7, which ends
    // "two", the paragraph whose format was just replaced.
    EXPECT_EQ(MarkdownTextDocumentBridge::read(&document).attributesAt(text.string().indexOf(u'\n', 4)).codeLang, QStringLiteral("sql"));
}
