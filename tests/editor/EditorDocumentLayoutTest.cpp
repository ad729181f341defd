// The editor's document layout against the stock one: the same note in two documents, the
// same edits applied to both, and every paragraph's box, the document's size, hit tests and
// the painted picture compared after each.

#include "editor/EditorDocumentLayout.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownTextDocumentBridge.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextObjectInterface>

#include <gtest/gtest.h>

#include <functional>

using namespace quillary;

namespace {

// Attachments as plain boxes, the same in both documents.
class BoxObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // Whatever object asks, the answer is 260 by 36, so an attachment takes up the same room in
    // both layouts and no picture's loading can shift the comparison.
    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &) override { return {260, 36}; }
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &) override
    {
        painter->fillRect(rect, Qt::darkCyan);
    }
};

// The edit cases further down address the paragraphs of this note by number, so adding or moving a
// paragraph here changes which kind of paragraph each of them hits.
QString richNote()
{
    QString note = QStringLiteral(
        "# A heading\n\nA paragraph long enough to wrap over more than one line of the column, with **bold**, "
        "*italic* and `code` in it, and a [link](https://example.com) too.\n\n## Second level\n\n"
        "- first item\n- second item\n    - nested item\n\n1. one\n2. two\n\n- [ ] to do\n- [x] done\n\n"
        "> a quote that is long enough to wrap in the narrower column of the quote as well\n\n"
        "```\nlet code = 1;\n\tindented\n```\n\n---\n\n![picture](https://example.com/p.png)\n\n"
        "| a | b |\n| --- | --- |\n| 1 | 2 |\n\n### Third\n\nlast words");
    return note;
}

// One arg() call fills both %1 places, in the heading and in the body, with the same section
// number.
QString longNote(int sections)
{
    QString note;
    for (int i = 0; i < sections; ++i) {
        note += QStringLiteral("## Section %1\n\nBody text of section %1 that is long enough to wrap once or twice "
                               "in a column of four hundred points.\n\n- item\n- item\n\n")
                    .arg(i);
    }
    return note;
}

// No expected coordinate is written down in these tests: whatever the stock document answers is
// the expectation. That holds only while both documents get the same text, margins, width and
// edits, so change them through a loop over both or through edit().
struct LayoutPair {
    QTextDocument stock;
    QTextDocument ours;
    BoxObject boxes;

    explicit LayoutPair(const QString &markdown, qreal width = 420)
    {
        // Installed before the loop, because the attachment handler is registered with the layout
        // a document has at that moment. The document owns the layout.
        ours.setDocumentLayout(new EditorDocumentLayout(&ours));
        for (QTextDocument *doc : {&stock, &ours}) {
            doc->setDocumentMargin(0);
            doc->setUndoRedoEnabled(false);
            doc->documentLayout()->registerHandler(MarkdownTextDocumentBridge::kAttachmentObjectType, &boxes);
            MarkdownTextDocumentBridge::load(MarkdownDocument::markdownToAttributed(markdown), doc);
            // frameFormat() returns a copy, so the margins count only once setFrameFormat() hands
            // it back. At the default width the text column is 420 - 24 - 30 = 366 wide and runs
            // from x = 24 to x = 390.
            QTextFrameFormat frame = doc->rootFrame()->frameFormat();
            frame.setTopMargin(8);
            frame.setBottomMargin(8);
            frame.setLeftMargin(24);
            frame.setRightMargin(30);
            doc->rootFrame()->setFrameFormat(frame);
            doc->setTextWidth(width);
        }
    }

    // The cast holds because the constructor gave this document an EditorDocumentLayout and
    // nothing replaces it later.
    EditorDocumentLayout &layout() { return *static_cast<EditorDocumentLayout *>(ours.documentLayout()); }

    // The change runs twice, once for each document, so it has to work out its positions from the
    // document passed to it and must not keep state between the two calls.
    void edit(const std::function<void(QTextDocument &)> &change)
    {
        // The stock layout loses paragraphs edited while it is still laying out in steps:
        // the comparison is with its finished state.
        (void)stock.documentLayout()->documentSize();
        change(stock);
        change(ours);
    }

    // Every paragraph's box and the document's size, as the stock layout has them.
    void expectSameGeometry(const char *what)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(stock.blockCount(), ours.blockCount());
        QTextBlock a = stock.begin();
        QTextBlock b = ours.begin();
        // Only the stock block is checked for its end; the equal block counts asserted above keep
        // the other one valid for just as long.
        for (; a.isValid(); a = a.next(), b = b.next()) {
            const QRectF expected = stock.documentLayout()->blockBoundingRect(a);
            const QRectF actual = ours.documentLayout()->blockBoundingRect(b);
            ASSERT_EQ(actual, expected) << "paragraph " << a.blockNumber() << " \"" << a.text().toStdString() << '"';
            // Read after the box was asked for, since a paragraph that our layout has not reached
            // yet holds no lines.
            ASSERT_EQ(b.layout()->lineCount(), a.layout()->lineCount()) << "paragraph " << a.blockNumber();
        }
        // The document's size is compared for a complete layout only, so finish() has to come
        // before it.
        layout().finish();
        EXPECT_EQ(ours.documentLayout()->documentSize(), stock.documentLayout()->documentSize());
    }

    // Probes a grid that reaches beyond the document on all sides: 10 above, up to 20 below, x =
    // -5 and x = 500. At the default width 24 is the left edge of the text column and 389 lies
    // just inside its right edge at 390.
    void expectSameHits(const char *what)
    {
        SCOPED_TRACE(what);
        const QSizeF size = stock.documentLayout()->documentSize();
        for (qreal y = -10; y < size.height() + 20; y += 7) {
            for (qreal x : {-5.0, 24.0, 40.0, 133.0, 300.0, 389.0, 500.0}) {
                for (auto accuracy : {Qt::FuzzyHit, Qt::ExactHit}) {
                    ASSERT_EQ(ours.documentLayout()->hitTest({x, y}, accuracy),
                              stock.documentLayout()->hitTest({x, y}, accuracy))
                        << "at " << x << ',' << y << (accuracy == Qt::ExactHit ? " exact" : " fuzzy");
                }
            }
        }
    }

    // Both pictures take their height from the stock document, so a layout of another height shows
    // up as different pixels and not merely as images of different sizes. The width of 500 leaves
    // room beside the default 420.
    QImage picture(QTextDocument &doc, int cursorPosition, int selectionStart, int selectionEnd)
    {
        QImage image(500, int(stock.documentLayout()->documentSize().height()) + 10, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QAbstractTextDocumentLayout::PaintContext context;
        context.cursorPosition = cursorPosition;
        context.clip = QRectF(0, 0, image.width(), image.height());
        QAbstractTextDocumentLayout::Selection selection;
        // A selection is carried by a cursor of the very document being drawn. The first
        // setPosition() drops the anchor at the start, the second moves only the caret, which
        // leaves the range between them selected.
        selection.cursor = QTextCursor(&doc);
        selection.cursor.setPosition(selectionStart);
        selection.cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
        selection.format.setBackground(Qt::yellow);
        selection.format.setForeground(Qt::black);
        context.selections << selection;
        doc.documentLayout()->draw(&painter, context);
        return image;
    }
};

// insertText() starts a new paragraph at every line feed, and the edit cases use that to split a
// paragraph or to paste several at once.
void insertAt(QTextDocument &doc, int position, const QString &text)
{
    QTextCursor cursor(&doc);
    cursor.setPosition(position);
    cursor.insertText(text);
}

// A range that includes the end of a paragraph joins what is left of it with what is left of the
// paragraph where the range stops.
void removeRange(QTextDocument &doc, int from, int to)
{
    QTextCursor cursor(&doc);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// length() counts the paragraph's end too: ten characters give 11 / 2 = 5, and an empty paragraph
// gives 1 / 2 = 0, its own start. The result therefore stays inside the paragraph. A number past
// the last paragraph yields an invalid block and position 0.
int middleOf(QTextDocument &doc, int blockNumber)
{
    const QTextBlock block = doc.findBlockByNumber(blockNumber);
    return block.position() + block.length() / 2;
}

} // namespace

TEST(EditorDocumentLayout, PlacesARichNoteAsTheStockLayoutDoes)
{
    LayoutPair pair(richNote());
    pair.expectSameGeometry("loaded");
    pair.expectSameHits("loaded");
    EXPECT_EQ(pair.picture(pair.ours, 40, 20, 200), pair.picture(pair.stock, 40, 20, 200));

    // One width on each side of the 420 used for loading, giving text columns of 206 and 646, so
    // text that was already laid out has to wrap anew in both directions.
    for (qreal width : {260.0, 700.0}) {
        for (QTextDocument *doc : {&pair.stock, &pair.ours}) {
            doc->setTextWidth(width);
        }
        pair.expectSameGeometry(width < 300 ? "narrow" : "wide");
    }
}

TEST(EditorDocumentLayout, PlacesRightToLeftParagraphsAsTheStockLayoutDoes)
{
    // The word is repeated thirty times in both %1 places, so that the plain paragraph and the
    // quote wrap from the right as well.
    LayoutPair pair(QStringLiteral("# \u05DB\u05D5\u05EA\u05E8\u05EA\n\n"
                                   "\u05E4\u05E1\u05E7\u05D4 \u05E8\u05D0\u05E9\u05D5\u05E0\u05D4 %1\n\n"
                                   "- \u05E4\u05E8\u05D9\u05D8\n    - \u05E4\u05E8\u05D9\u05D8\n\n"
                                   "> \u0627\u0642\u062A\u0628\u0627\u0633 %1\n\nmixed English \u05E2\u05D1\u05E8\u05D9\u05EA")
                        .arg(QStringLiteral("\u05DE\u05D9\u05DC\u05D9\u05DD ").repeated(30)));
    pair.expectSameGeometry("loaded");
    pair.expectSameHits("loaded");
    EXPECT_EQ(pair.picture(pair.ours, 12, 5, 90), pair.picture(pair.stock, 12, 5, 90));
}

TEST(EditorDocumentLayout, EditsLeaveTheSameGeometryAsTheStockLayout)
{
    struct Case {
        const char *name;
        std::function<void(QTextDocument &)> change;
    };
    // The cases run in this order on one pair, each on the text the previous one left, so a
    // paragraph number refers to the note as it is by then. characterCount() includes the end of
    // the last paragraph, which cannot be removed; one less is the last position where text can go
    // in. Emptying the note has to stay last.
    const QList<Case> cases = {
        {"a letter in a paragraph", [](QTextDocument &d) { insertAt(d, middleOf(d, 2), QStringLiteral("x")); }},
        {"enough to wrap once more",
         [](QTextDocument &d) { insertAt(d, middleOf(d, 2), QString(90, u'w') + QStringLiteral(" words")); }},
        {"a new paragraph", [](QTextDocument &d) { insertAt(d, middleOf(d, 4), QStringLiteral("\n")); }},
        {"two paragraphs joined",
         [](QTextDocument &d) { removeRange(d, d.findBlockByNumber(5).position() - 1, d.findBlockByNumber(5).position()); }},
        {"pasted paragraphs", [](QTextDocument &d) { insertAt(d, middleOf(d, 6), QStringLiteral("one\ntwo\n\nthree")); }},
        {"a range over paragraphs removed",
         [](QTextDocument &d) { removeRange(d, middleOf(d, 3), middleOf(d, 9)); }},
        {"a paragraph's margins",
         [](QTextDocument &d) {
             // No character changes here, only the format of paragraph 4, yet everything below it
             // has to move. The unequal values 31 and 3 would reveal swapped margins.
             QTextCursor c(d.findBlockByNumber(4));
             QTextBlockFormat f = c.blockFormat();
             f.setTopMargin(31);
             f.setBottomMargin(3);
             c.setBlockFormat(f);
         }},
        {"the first paragraph", [](QTextDocument &d) { insertAt(d, 0, QStringLiteral("Start ")); }},
        {"the end", [](QTextDocument &d) { insertAt(d, d.characterCount() - 1, QStringLiteral("\nthe very end")); }},
        {"many pasted paragraphs",
         [](QTextDocument &d) { insertAt(d, middleOf(d, 3), QStringLiteral("line\n").repeated(700)); }},
        {"everything removed", [](QTextDocument &d) { removeRange(d, 0, d.characterCount() - 1); }},
    };
    LayoutPair pair(richNote());
    for (const Case &c : cases) {
        pair.edit(c.change);
        pair.expectSameGeometry(c.name);
    }
    pair.expectSameHits("after the edits");
}

TEST(EditorDocumentLayout, AnEditLaysOutOnlyTheEditedParagraphs)
{
    LayoutPair pair(longNote(400));
    // Everything is laid out beforehand, so that the counter, once reset, shows the work of the
    // edit alone.
    pair.layout().finish();
    const QTextBlock below = pair.ours.findBlockByNumber(1000);
    const qreal belowTop = below.layout()->position().y();

    pair.layout().resetBlocksLaidOut();
    pair.edit([](QTextDocument &d) { insertAt(d, middleOf(d, 600), QStringLiteral("x")); });
    // The letter causes no new line, so the edited paragraph keeps its height and paragraph 1000
    // must stay exactly where it was.
    EXPECT_EQ(pair.layout().blocksLaidOut(), 1);
    EXPECT_EQ(below.layout()->position().y(), belowTop);

    // A new paragraph: the two halves, and everything below moves by one paragraph.
    pair.layout().resetBlocksLaidOut();
    pair.edit([](QTextDocument &d) { insertAt(d, middleOf(d, 600), QStringLiteral("\n")); });
    EXPECT_EQ(pair.layout().blocksLaidOut(), 2);
    // The split pushed the former paragraph 1000 to number 1001. It got a new position although
    // just two paragraphs were laid out, so what lies below is moved and not laid out again.
    EXPECT_GT(pair.ours.findBlockByNumber(1001).layout()->position().y(), belowTop);
    pair.expectSameGeometry("after a new paragraph");
}

TEST(EditorDocumentLayout, ALongTextIsLaidOutAsNeededAndTheRestWhileIdle)
{
    LayoutPair pair(longNote(600));
    EditorDocumentLayout &layout = pair.layout();
    EXPECT_LT(layout.laidOutBlocks(), 100);
    EXPECT_LT(layout.laidOutBlocks(), pair.ours.blockCount());

    // Asking for a paragraph's box lays out the text down to it, no further.
    const QTextBlock block = pair.ours.findBlockByNumber(900);
    EXPECT_EQ(layout.blockBoundingRect(block), pair.stock.documentLayout()->blockBoundingRect(
                                                   pair.stock.findBlockByNumber(900)));
    // Paragraphs are numbered from 0, so reaching number 900 means 901 of them.
    EXPECT_EQ(layout.laidOutBlocks(), 901);

    // Edits below the laid-out part, and one reaching into it, wait for their turn.
    pair.edit([](QTextDocument &d) { insertAt(d, middleOf(d, 2000), QStringLiteral("later\ntext")); });
    pair.edit([](QTextDocument &d) { removeRange(d, middleOf(d, 899), middleOf(d, 905)); });
    // A large paste above the end of the laid-out part starts it again from there.
    layout.blockBoundingRect(pair.ours.findBlockByNumber(900));
    pair.edit([](QTextDocument &d) { insertAt(d, middleOf(d, 100), QStringLiteral("line\n").repeated(700)); });
    EXPECT_FALSE(layout.isComplete());
    // Paragraphs not laid out hold no lines that text cursors could take for current.
    for (QTextBlock b = pair.ours.findBlockByNumber(layout.laidOutBlocks()); b.isValid(); b = b.next()) {
        ASSERT_EQ(b.layout()->lineCount(), 0) << "paragraph " << b.blockNumber();
    }

    QSizeF reported;
    QObject::connect(&layout, &QAbstractTextDocumentLayout::documentSizeChanged,
                     [&](const QSizeF &size) { reported = size; });
    // The rounds are limited, so a layout that never completes fails the assertion below instead
    // of hanging the test.
    for (int i = 0; i < 2000 && !layout.isComplete(); ++i) {
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(layout.isComplete());
    // One more round before the reported size is read, so a report still waiting in the event
    // queue counts too. The slot keeps only the latest size.
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, pair.stock.documentLayout()->documentSize());
    // Comes after the check for completeness, because this comparison calls finish() itself and
    // would hide idle work that had stopped early.
    pair.expectSameGeometry("once idle");
}

#include "EditorDocumentLayoutTest.moc"
