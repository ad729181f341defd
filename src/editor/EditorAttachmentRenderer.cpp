/*
 * Draws the embedded objects of a rich-text note (dividers, to-do boxes, images, tables) and the
 * shading behind code and quote paragraphs. The text layout first asks for an object's size, then
 * has it drawn in the rectangle it reserved; both steps read the attachment from the character
 * format and switch on its kind. Images and tables go through per-attachment caches, so measuring
 * and drawing work on the same object. Paragraph backgrounds are a separate pass over the laid-out
 * blocks, independent of the attachments.
 */
#include "editor/EditorAttachmentRenderer.h"

#include "markdown/MDBlockType.h"
#include "markdown/MDColors.h"
#include "markdown/MDFont.h"
#include "editor/MDTableAttachment.h"
#include "editor/NoteImageAttachment.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownTextDocumentBridge.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

#include <cmath>

namespace quillary {

namespace Bridge = MarkdownTextDocumentBridge;

namespace {

const QColor kQuoteBarColor(0x3A, 0x35, 0x26);
const QColor kTodoCheckedColor(0x1D, 0x4E, 0xD8);

QColor codeBlockFillColor()
{
    QColor c(0xFF, 0xF8, 0xE3);
    c.setAlphaF(0.05f);
    return c;
}

QColor todoRingColor()
{
    QColor c(0x9A, 0x94, 0x85);
    c.setAlphaF(0.85f);
    return c;
}

// A format without the property, or with another type in it, yields a null pointer; both callers
// test for that before they look at the kind.
std::shared_ptr<const MDAttachment> attachmentOf(const QTextFormat &format)
{
    return format.property(Bridge::kAttachment).value<std::shared_ptr<const MDAttachment>>();
}

// The block type of a paragraph: its first character's, its "\n"'s when empty.
MDBlockType paragraphType(const QTextBlock &block)
{
    const auto it = block.begin();
    if (!it.atEnd() && it.fragment().isValid()) {
        return mdBlockTypeOrBody(Bridge::attributes(it.fragment().charFormat()).block);
    }
    return MDBlockType::body;
}

// Where a paragraph's glyphs are: the layout's box leaves the space before and after out.
QRectF glyphBox(QAbstractTextDocumentLayout *layout, const QTextBlock &block)
{
    return layout->blockBoundingRect(block);
}

} // namespace

EditorAttachmentRenderer::EditorAttachmentRenderer(std::shared_ptr<NoteImageSource> images, QObject *parent)
    : QObject(parent)
    , m_images(std::move(images))
{
}

EditorAttachmentRenderer::~EditorAttachmentRenderer() = default;

// An unset text width is not positive, so before the document has a width the answer is the table
// viewport plus 10. A divider, which takes 10 off, then comes out exactly as wide as the viewport.
qreal EditorAttachmentRenderer::availableWidth(QTextDocument *document, int posInDocument)
{
    qreal width = document->textWidth();
    if (width <= 0) {
        return MDTableAttachment::kViewport + 10;
    }
    const QTextFrameFormat frame = document->rootFrame()->frameFormat();
    width -= frame.leftMargin() + frame.rightMargin() + 2 * document->documentMargin();
    const QTextBlockFormat block = document->findBlock(posInDocument).blockFormat();
    width -= block.leftMargin() + block.rightMargin();
    return width;
}

std::shared_ptr<NoteImageAttachment>
EditorAttachmentRenderer::imageAttachment(const std::shared_ptr<const MDAttachment> &attachment)
{
    // The key is the attachment's address, not its URL: two attachments showing the same picture
    // get separate entries, each with its own width hint.
    auto it = m_imageEntries.find(attachment.get());
    if (it == m_imageEntries.end()) {
        ImageEntry entry;
        entry.key = attachment;
        entry.image = NoteImageAttachment::make(attachment->url, attachment->widthHint, m_images);
        it = m_imageEntries.emplace(attachment.get(), std::move(entry)).first;
    }
    return it->second.image;
}

std::shared_ptr<MDTableAttachment>
EditorAttachmentRenderer::tableAttachment(const std::shared_ptr<const MDAttachment> &attachment)
{
    auto it = m_tables.find(attachment.get());
    if (it == m_tables.end()) {
        it = m_tables.emplace(attachment.get(), std::make_shared<MDTableAttachment>(attachment)).first;
    }
    return it->second;
}

// Takes the list by value because it is sorted here, which the binary search below depends on. An
// empty list drops every cached table; a dropped one is built afresh the next time it is measured
// or drawn. The image entries are left alone.
void EditorAttachmentRenderer::forgetTablesExcept(std::vector<const MDAttachment *> present)
{
    // A long note holds thousands of tables; this runs after every layout pass.
    std::sort(present.begin(), present.end());
    std::erase_if(m_tables, [&present](const auto &entry) {
        return !std::binary_search(present.begin(), present.end(), entry.first);
    });
}

QSizeF EditorAttachmentRenderer::intrinsicSize(QTextDocument *document, int posInDocument, const QTextFormat &format)
{
    const auto attachment = attachmentOf(format);
    if (!attachment) {
        return {};
    }
    switch (attachment->kind) {
    case MDAttachment::Kind::divider:
        // With 400 available the rule is 390 wide; with 50 the floor applies and it is 60, wider
        // than the room left.
        return {std::max(availableWidth(document, posInDocument) - 10, 60.0), kDividerHeight};
    case MDAttachment::Kind::todoBox:
        return {kTodoBoxSide, kTodoBoxSide};
    case MDAttachment::Kind::image: {
        return imageAttachment(attachment)->bounds();
    }
    case MDAttachment::Kind::table: {
        const auto table = tableAttachment(attachment);
        // The bounds are stored on the cached table as well as returned, so they reflect the width
        // at the latest measurement.
        table->bounds = table->attachmentBounds(availableWidth(document, posInDocument));
        return table->bounds;
    }
    }
    return {};
}

void EditorAttachmentRenderer::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                                          const QTextFormat &format)
{
    const auto attachment = attachmentOf(format);
    if (!attachment) {
        return;
    }
    switch (attachment->kind) {
    case MDAttachment::Kind::divider:
        painter->fillRect(QRectF(rect.left(), rect.top() + rect.height() * 0.5, rect.width(), 1),
                          MarkdownDocument::dividerColor());
        return;
    case MDAttachment::Kind::todoBox:
        // The box sits 2 px below the baseline the object rests on.
        drawTodoBox(*painter, attachment->checked, rect.translated(0, 2));
        return;
    case MDAttachment::Kind::image: {
        imageAttachment(attachment)->draw(*painter, rect);
        return;
    }
    case MDAttachment::Kind::table: {
        // A table wider than its slot is cut off at the slot's right edge.
        const auto table = tableAttachment(attachment);
        // The table paints from its own origin, so the painter is moved first and the clip is
        // given in those local coordinates. An existing clip is narrowed, not replaced, or a
        // partial repaint could spill outside its region. The restore undoes both.
        painter->save();
        painter->translate(rect.topLeft());
        painter->setClipRect(QRectF(QPointF(0, 0), rect.size()), painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        // The scroller's room below a table that scrolls sideways is not part of the table.
        const qreal room = table->scrollsSideways(rect.width()) ? MDTableAttachment::kScrollerRoom : 0;
        table->draw(*painter, rect.width(), rect.height() - room);
        painter->restore();
        return;
    }
    }
}

void EditorAttachmentRenderer::drawTodoBox(QPainter &painter, bool checked, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for smoothed edges. The ring goes in another 0.5, and half its 1.5 pen
    // reaches back out 0.75, so its outer edge stays 0.75 inside the box.
    const QRectF r = rect.adjusted(1, 1, -1, -1);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kTodoCheckedColor);
        painter.drawEllipse(r);
        QPainterPath check;
        // The tick's three points are fractions of the disc, so it scales with the box.
        check.moveTo(r.left() + 0.26 * r.width(), r.top() + 0.53 * r.height());
        check.lineTo(r.left() + 0.44 * r.width(), r.top() + 0.70 * r.height());
        check.lineTo(r.left() + 0.74 * r.width(), r.top() + 0.32 * r.height());
        // The stroke follows the box size down to a minimum: a side of 20 gives 1.7, a side of 16
        // would give 1.36 and gets 1.4.
        QPen pen(mdstyle::kPage, std::max(rect.width() * 0.085, 1.4));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
    } else {
        painter.setPen(QPen(todoRingColor(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.restore();
}

void EditorAttachmentRenderer::paintBlockBackgrounds(QPainter &painter, QTextDocument *document, qreal top,
                                                     qreal bottom, qreal columnX, qreal columnWidth)
{
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    // A miss answers -1, which the next line turns into position 0, the first paragraph.
    const int first = layout->hitTest(QPointF(columnX + 1, top), Qt::FuzzyHit);
    QTextBlock block = document->findBlock(std::max(first, 0));
    // A code run that began above the visible part is shaded from its first line.
    while (block.previous().isValid() && paragraphType(block.previous()) == MDBlockType::code) {
        block = block.previous();
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    std::optional<QRectF> open;
    // Fills the run gathered so far as one shape, then forgets it. Filling line by line would let
    // the 2 px padding of neighbouring lines overlap and show as darker stripes, since the colour
    // is translucent. Only the run's top and height count; the sides come from the column.
    auto paintCode = [&] {
        if (open) {
            QPainterPath path;
            path.addRoundedRect(QRectF(columnX, open->top() - 2, columnWidth, open->height() + 4), 6, 6);
            painter.fillPath(path, codeBlockFillColor());
            open.reset();
        }
    };
    for (; block.isValid(); block = block.next()) {
        const QRectF box = glyphBox(layout, block);
        // A code paragraph just below the visible part is still let through, and the check at the
        // end of the loop stops after it. With bottom at 500 and code lines starting at 480 and
        // 502, both join the run, so its rounded lower corners fall out of sight instead of at the
        // edge.
        if (box.top() > bottom && paragraphType(block) != MDBlockType::code) {
            break;
        }
        const MDBlockType type = paragraphType(block);
        // A length of 1 is the paragraph separator alone: such a paragraph is not shaded, and it
        // closes the run above it.
        if (type == MDBlockType::code && block.length() > 1) {
            open = open ? open->united(box) : box;
        } else {
            paintCode();
        }
        if (type == MDBlockType::quote && block.length() > 1 && box.bottom() >= top) {
            // Each quote paragraph gets its own bar, 1 px short at both ends; a radius of half the
            // 3 px width makes the ends round. The clamp keeps a box under 2 px high from giving a
            // negative height.
            QPainterPath bar;
            bar.addRoundedRect(QRectF(columnX, box.top() + 1, 3, std::max(box.height() - 2, 0.0)), 1.5, 1.5);
            painter.fillPath(bar, kQuoteBarColor);
        }
        if (box.top() > bottom) {
            break;
        }
    }
    // A run still open when the loop ends, at the last paragraph or at either break, is painted
    // here.
    paintCode();
    painter.restore();
}

} // namespace quillary
