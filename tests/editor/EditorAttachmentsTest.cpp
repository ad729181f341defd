/*
 * Checks how the editor keeps images, dividers and tables intact while the text around them is
 * edited, cut, pasted and undone. In the document an attachment is a single character on a line of
 * its own, so the tests find that character, act at offsets from it, then compare the Markdown,
 * the paragraphs and the caret with what is expected. The later tests cover what a paste takes
 * from the clipboard, and the gate whose rules see an edit before it is applied and can refuse or
 * alter it.
 */
#include "EditorHarness.h"

#include "editor/EditorAttachmentRenderer.h"
#include "markdown/MarkdownTextDocumentBridge.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextBlock>

#include <gtest/gtest.h>

using namespace quillary;
using namespace quillary::test;

namespace {

struct AttachmentKind {
    const char *name;
    QString markdown;
};

// The Markdown here serves both as input and as expected output, so a new kind must be one that
// the editor writes back in the same form.
std::vector<AttachmentKind> attachmentKinds()
{
    return {
        {"image", QStringLiteral("![](https://img.test/a.png)")},
        {"divider", QStringLiteral("---")},
        {"table", QStringLiteral("| A | B |\n| --- | --- |\n| 1 | 2 |")},
    };
}

// Finds the first attachment only, and gives -1 when there is none. A position taken before an
// edit goes stale once text is inserted or removed ahead of it, so tests that move the attachment
// ask again.
qsizetype attachmentPosition(EditorHarness &h)
{
    return h.text().indexOf(QChar(kAttachmentCharacter));
}

// Each attachment character is a paragraph of its own.
bool attachmentsStandAlone(EditorHarness &h)
{
    const QStringList paragraphs = h.text().split(u'\n');
    // A paragraph without an attachment passes whatever it holds. One with an attachment must be
    // exactly one character long, so text on either side of it, or two attachments together,
    // fails.
    return std::all_of(paragraphs.begin(), paragraphs.end(), [](const QString &p) {
        return !p.contains(QChar(kAttachmentCharacter)) || p.size() == 1;
    });
}

// Paragraphs are one newline apart in the editor's text, so this opens as Intro, newline,
// attachment, newline, After. The attachment is at 6, the end of Intro at 5 and the start of After
// at 8.
QString note(const QString &attachment)
{
    return QStringLiteral("Intro\n\n") + attachment + QStringLiteral("\n\nAfter");
}

} // namespace

TEST(EditorAttachmentTest, EditsNextToAnAttachmentNeverMergeItIntoAnotherParagraph)
{
    struct Case {
        const char *name;
        std::function<void(EditorHarness &, qsizetype at)> act;
        // The note afterwards, with %1 standing for the attachment's Markdown.
        QString expected;
        // Where the caret ends, relative to the attachment character.
        qsizetype caret;
    };
    const std::vector<Case> cases = {
        {"typing at the start of the attachment line",
         [](EditorHarness &h, qsizetype at) {
             // The typed text takes over position 6 and the attachment moves down to 9, after xy
             // and a new line break. The caret stays behind the y at 8, hence the offset of 2.
             h.placeCaret(at);
             h.type(QStringLiteral("xy"));
         },
         QStringLiteral("Intro\n\nxy\n\n%1\n\nAfter"), 2},
        {"typing after the attachment",
         [](EditorHarness &h, qsizetype at) {
             // Here a line break goes in before the text: with the attachment at 6, the break is
             // at 7, xy at 8 and 9, and the caret ends at 10, an offset of 4.
             h.placeCaret(at + 1);
             h.type(QStringLiteral("xy"));
         },
         QStringLiteral("Intro\n\n%1\n\nxy\n\nAfter"), 4},
        {"Backspace at the start of the attachment line",
         [](EditorHarness &h, qsizetype at) {
             // Joining the lines would put the attachment on Intro's line, so the key only moves
             // the caret, back to the end of Intro.
             h.placeCaret(at);
             h.key(Qt::Key_Backspace);
         },
         QStringLiteral("Intro\n\n%1\n\nAfter"), -1},
        {"Backspace at the start of the line after it",
         [](EditorHarness &h, qsizetype at) {
             h.placeCaret(at + 2);
             h.key(Qt::Key_Backspace);
         },
         QStringLiteral("Intro\n\n%1\n\nAfter"), 1},
        {"Delete at the end of the line before it",
         [](EditorHarness &h, qsizetype at) {
             h.placeCaret(at - 1);
             h.key(Qt::Key_Delete);
         },
         QStringLiteral("Intro\n\n%1\n\nAfter"), 0},
        {"Delete right after it",
         [](EditorHarness &h, qsizetype at) {
             h.placeCaret(at + 1);
             h.key(Qt::Key_Delete);
         },
         QStringLiteral("Intro\n\n%1\n\nAfter"), 2},
        {"Backspace removes an empty line before it",
         [](EditorHarness &h, qsizetype at) {
             // Return at the end of Intro adds an empty line and pushes the attachment from 6 to
             // 7, which is why the caret then goes to at + 1. Backspace may join here because the
             // line before is empty, and the attachment returns to 6.
             h.placeCaret(at - 1);
             h.key(Qt::Key_Return);
             h.placeCaret(at + 1);
             h.key(Qt::Key_Backspace);
         },
         QStringLiteral("Intro\n\n%1\n\nAfter"), 0},
        {"a selection from the text before into the attachment line",
         [](EditorHarness &h, qsizetype at) {
             // Selects "ro" and the line break after it. Replacing all three would leave z and the
             // attachment on one line, so the break has to survive: Intz ends at 4, two before the
             // old position.
             h.placeCaret(at - 3, 3);
             h.type(QStringLiteral("z"));
         },
         QStringLiteral("Intz\n\n%1\n\nAfter"), -2},
    };
    for (const AttachmentKind &kind : attachmentKinds()) {
        for (const Case &c : cases) {
            EditorHarness h;
            h.open(note(kind.markdown));
            const qsizetype at = attachmentPosition(h);
            // The cases step back as far as at - 3, so a missing attachment (-1) or one at the
            // very start must end the test before they run.
            ASSERT_GT(at, 0) << kind.name;
            c.act(h, at);
            const QString expected = written(c.expected.contains(u"%1") ? c.expected.arg(kind.markdown) : c.expected);
            EXPECT_EQ(h.markdown(), expected) << kind.name << ", " << c.name;
            EXPECT_TRUE(attachmentsStandAlone(h)) << kind.name << ", " << c.name << ": " << h.text().toStdString();
            EXPECT_EQ(h.view().selectionStart(), at + c.caret) << kind.name << ", " << c.name;
        }
    }
}

TEST(EditorAttachmentTest, BackspaceRightAfterAnAttachmentRemovesItWhole)
{
    for (const AttachmentKind &kind : attachmentKinds()) {
        EditorHarness h;
        h.open(note(kind.markdown));
        const qsizetype at = attachmentPosition(h);
        h.placeCaret(at + 1);
        h.key(Qt::Key_Backspace);
        EXPECT_EQ(h.text(), QStringLiteral("Intro\n\nAfter")) << kind.name;
        // The first three characters are enough to recognise each kind: "![]", "---" and "| A".
        EXPECT_FALSE(h.markdown().contains(kind.markdown.left(3))) << kind.name;
        // A single undo must bring the attachment back, so the removal has to be one step.
        h.undo();
        EXPECT_EQ(h.markdown(), written(note(kind.markdown))) << kind.name;
    }
}

TEST(EditorAttachmentTest, AttachmentsSurviveCutPasteUndoAndRedo)
{
    for (const AttachmentKind &kind : attachmentKinds()) {
        EditorHarness h;
        const QString original = written(note(kind.markdown));
        h.open(note(kind.markdown));
        const qsizetype at = attachmentPosition(h);
        // A cursor's character format is that of the character before it, so the cursor is set one
        // past the attachment to read its attributes.
        const auto attachment = MarkdownTextDocumentBridge::attributes(
                                    [&] {
                                        QTextCursor c(h.view().document());
                                        c.setPosition(int(at + 1));
                                        return c.charFormat();
                                    }())
                                    .attachment;
        ASSERT_TRUE(attachment) << kind.name;

        // Cut the attachment's line and paste it at the end.
        h.placeCaret(at, 2);
        h.key(Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(h.markdown(), written(QStringLiteral("Intro\n\nAfter"))) << kind.name;
        // Position 0 is the start of Intro, so the attachment becomes the first paragraph and
        // Intro and After follow it.
        h.placeCaret(0);
        h.key(Qt::Key_V, Qt::ControlModifier);
        const QString moved = written(kind.markdown + QStringLiteral("\n\nIntro\n\nAfter"));
        EXPECT_EQ(h.markdown(), moved) << kind.name;
        // The pasted character is the very attachment that was cut: an image does not fetch again.
        const qsizetype pasted = attachmentPosition(h);
        QTextCursor c(h.view().document());
        c.setPosition(int(pasted + 1));
        EXPECT_EQ(MarkdownTextDocumentBridge::attributes(c.charFormat()).attachment, attachment) << kind.name;
        // Outside the editor the clipboard holds the Markdown.
        EXPECT_EQ(QApplication::clipboard()->mimeData()->text().trimmed(), kind.markdown.trimmed()) << kind.name;

        // Undo walks back to the original, redo forward again.
        int steps = 0;
        // The steps are counted rather than assumed, so the test does not depend on how cut and
        // paste are grouped, and redo can be run exactly as many times.
        while (h.coordinator().undoDepth() > 0) {
            h.undo();
            ++steps;
        }
        EXPECT_EQ(h.markdown(), original) << kind.name;
        for (int i = 0; i < steps; ++i) {
            h.redo();
        }
        EXPECT_EQ(h.markdown(), moved) << kind.name;
        // Typing before it after all that still makes a paragraph of its own.
        h.placeCaret(attachmentPosition(h));
        h.type(QStringLiteral("q"));
        EXPECT_TRUE(attachmentsStandAlone(h)) << kind.name;
        EXPECT_EQ(h.markdown(), written(QStringLiteral("q\n\n") + kind.markdown + QStringLiteral("\n\nIntro\n\nAfter")))
            << kind.name;
    }
}

TEST(EditorAttachmentTest, PastedTextFromElsewhereIsPlainAndImagesGoToTheirCallback)
{
    EditorHarness h;
    h.open(QStringLiteral("Body"));
    h.placeCaret(4);
    auto *styled = new QMimeData;
    // The HTML and the plain text differ on purpose: the result shows that the plain text was
    // used, with its leading space dropped and the CRLF turned into a paragraph break.
    styled->setHtml(QStringLiteral("<b>bold</b> <i>and</i>"));
    styled->setText(QStringLiteral(" pasted\r\nline"));
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(styled);
    h.key(Qt::Key_V, Qt::ControlModifier);
    // Lines pasted in one piece are read as Markdown on lines of their own.
    EXPECT_EQ(h.markdown(), written(QStringLiteral("Body\n\npasted\n\nline")));

    QList<QByteArray> images;
    h.view().onPasteImage = [&](const QByteArray &bytes) { images << bytes; };
    auto *picture = new QMimeData;
    picture->setData(QStringLiteral("image/png"), QByteArray("\x89PNG bytes"));
    // Text is offered beside the image to show that the image wins: the callback gets the bytes
    // unchanged and the note stays as it was.
    picture->setText(QStringLiteral("ignored"));
    QApplication::clipboard()->setMimeData(picture);
    const QString before = h.markdown();
    h.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(images, QList<QByteArray>{QByteArray("\x89PNG bytes")});
    EXPECT_EQ(h.markdown(), before);
}

TEST(EditorGateTest, EveryKindOfEditPassesTheGateWhichMayVetoOrRewrite)
{
    EditorHarness h;
    h.open(QStringLiteral("Text"));
    QList<EditorEditSource> seen;
    h.coordinator().gate().addRule([&](EditorEdit &edit, const EditorEditGate::Context &) {
        // Recorded before any verdict, so the vetoed edit is in the list too.
        seen << edit.source;
        if (edit.replacement == u"!") {
            return EditorEditVerdict::veto;
        }
        if (edit.replacement == u"?") {
            // The edit is passed by reference, so what is stored here is what gets inserted.
            edit.replacement = QStringLiteral("¿?");
        }
        return EditorEditVerdict::allow;
    });
    h.placeCaret(4);
    h.type(QStringLiteral("!"));
    h.type(QStringLiteral("?"));
    // Removes only the "?" of the rewritten pair, which also shows that the caret was placed after
    // both characters.
    h.key(Qt::Key_Backspace);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("é"));
    QApplication::sendEvent(&h.view(), &commit);
    auto *plain = new QMimeData;
    plain->setText(QStringLiteral("p"));
    QApplication::clipboard()->setMimeData(plain);
    h.key(Qt::Key_V, Qt::ControlModifier);
    h.placeCaret(0, 1);
    h.key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(seen, (QList<EditorEditSource>{EditorEditSource::typing, EditorEditSource::typing,
                                              EditorEditSource::deletion, EditorEditSource::inputMethod,
                                              EditorEditSource::paste, EditorEditSource::cut}));
    // Text becomes Text¿? after the rewrite, Text¿ after Backspace, Text¿é after the input method,
    // Text¿ép after the paste, and loses its T to the cut. Six edits were seen and one was
    // refused, which leaves five changes.
    EXPECT_EQ(h.markdown(), QStringLiteral("ext¿ép"));
    // Each change that went through was announced; the vetoed one was not.
    EXPECT_EQ(h.localChanges.size(), 5);
}
