/*
 * Lays out a text document whose content is a single column of paragraphs, answers position
 * queries on it and paints it. A table holds one row per block, and m_laidOut counts the rows from
 * the top that are valid, so a query first extends that valid part as far as it needs. An edit
 * arrives in documentChanged, which either patches the table in place or drops it from the first
 * changed block on through restartFrom. What remains is laid out in slices by a zero-interval
 * timer, which also reports size changes that const queries could not signal themselves. Rows
 * depend on the row above, so they have to be filled in block order, and m_frame must be current
 * before that starts.
 */
#include "editor/EditorDocumentLayout.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace quillary {

namespace {

// The text engine places lines on a grid of 1/64 point; rounding the same way keeps our
// positions where the stock layout would put them.
qreal fixed(qreal value)
{
    // For example 10.3 * 64 is 659.2, which rounds to 659 and gives 10.296875.
    return std::round(value * 64) / 64;
}

// An edit touching more blocks than this is laid out again lazily, from its first block.
constexpr int kBlocksLaidOutAtOnce = 512;
// What one idle slice may take before the event loop gets its turn again.
constexpr qint64 kIdleSliceNs = 6'000'000;
// What a new text gets laid out at once (the rest follows in idle slices).
constexpr int kFirstStepCharacters = 1000;

// In right-to-left text AlignLeft means the leading edge, which is the right one, so the two flags
// are swapped. AlignAbsolute turns this off, and centred or justified text passes through
// unchanged.
Qt::Alignment visualAlignment(Qt::LayoutDirection direction, Qt::Alignment alignment)
{
    if (direction == Qt::RightToLeft && !(alignment & Qt::AlignAbsolute)) {
        if (alignment & Qt::AlignLeft) {
            return (alignment & ~Qt::AlignLeft) | Qt::AlignRight;
        }
        if (alignment & Qt::AlignRight) {
            return (alignment & ~Qt::AlignRight) | Qt::AlignLeft;
        }
    }
    return alignment;
}

struct LineHeights {
    qreal height = 0;      // how far the next line starts below this one
    qreal bottom = 0;      // where this line's box ends
    qreal adjustment = 0;  // how far the line is raised within its height
};

// Applies the block's line spacing to one line. With proportional spacing of 150 and a raw height
// of 20, the next line starts 30 below this one.
LineHeights lineHeights(const QTextBlockFormat &format, const QTextLine &line)
{
    LineHeights h;
    const qreal raw = std::ceil(line.ascent() + line.descent() + line.leading());
    h.height = fixed(format.lineHeight(raw, 1));
    h.bottom = fixed(format.lineHeight(line.height(), 1));
    const int type = format.lineHeightType();
    if (type == QTextBlockFormat::FixedHeight) {
        // Places the ascent so that it ends four fifths down the fixed height. With height 20,
        // ascent 12 and no leading this is 12 - 16 = -4, and a negative adjustment moves the line
        // down by 4.
        h.adjustment = fixed(line.ascent() + std::max(line.leading(), qreal(0))) - fixed(h.height * 4 / 5);
    } else if (type == QTextBlockFormat::MinimumHeight) {
        h.adjustment = fixed(line.height()) - h.height;
    }
    return h;
}

} // namespace

EditorDocumentLayout::EditorDocumentLayout(QTextDocument *document)
    : QAbstractTextDocumentLayout(document)
{
}

EditorDocumentLayout::~EditorDocumentLayout() = default;

// Reads the page width and the root frame's format into one comparable value, so that
// documentChanged can tell whether the old rows still hold. A page 400 wide with margins of 4 and
// no border or padding gives left 4, horizontalMargins 8 and width 392.
EditorDocumentLayout::Frame EditorDocumentLayout::frameGeometry() const
{
    const QTextFrameFormat format = document()->rootFrame()->frameFormat();
    const qreal edge = fixed(format.border()) + fixed(format.padding());
    Frame f;
    f.pageWidth = document()->pageSize().width();
    f.horizontalMargins = fixed(format.leftMargin()) + fixed(format.rightMargin()) + 2 * edge;
    f.left = fixed(format.leftMargin()) + edge;
    // A negative page width counts as 0 here, which leaves a width of zero or less when the
    // margins are not negative. pageWidth itself keeps its sign, because layoutBlock turns
    // wrapping off by it.
    f.width = fixed(std::max(f.pageWidth, qreal(0))) - f.horizontalMargins;
    f.top = fixed(format.topMargin()) + edge;
    f.bottom = fixed(format.bottomMargin()) + edge;
    return f;
}

// Needs the row above to be valid. A row at 100 with height 20 and bottom margin 12, followed by a
// top margin of 8, gives 100 + 20 + 12 = 132. The first block's own top margin is not used.
qreal EditorDocumentLayout::topOf(int number, qreal topMargin) const
{
    if (number == 0) {
        return m_frame.top;
    }
    const Row &previous = m_rows[size_t(number - 1)];
    return previous.top + previous.height + fixed(std::max(previous.bottomMargin, topMargin));
}

// Fills the row and the text layout of one block. The number must be the block's own and the row
// before it must be valid; moving m_laidOut is left to the caller.
void EditorDocumentLayout::layoutBlock(const QTextBlock &block, int number) const
{
    ++m_blocksLaidOut;
    const QTextBlockFormat format = block.blockFormat();
    Row &row = m_rows[size_t(number)];
    row.topMargin = format.topMargin();
    row.bottomMargin = format.bottomMargin();
    row.top = topOf(number, row.topMargin);

    QTextLayout *layout = block.layout();
    const Qt::LayoutDirection direction = block.textDirection();
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(direction);
    option.setTabs(format.tabPositions());
    const Qt::Alignment alignment =
        format.hasProperty(QTextFormat::BlockAlignment) ? format.alignment() : option.alignment();
    option.setAlignment(visualAlignment(direction, alignment));
    // Without a page width there is nothing to wrap to, so lines end only where the text itself
    // holds a line break.
    if (format.nonBreakableLines() || m_frame.pageWidth < 0) {
        option.setWrapMode(QTextOption::ManualWrap);
    }
    layout->setTextOption(option);
    // Keep the shaped glyphs past endLayout(): without them every paint shapes the block's
    // text again, which is most of what painting a long text costs.
    layout->setCacheEnabled(true);
    // Read once before the loop: an overlong line changes the option's mode to WordWrap below, and
    // later overlong lines must still be recognised.
    const bool wordOrAnywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

    const qreal indent = fixed(format.indent() * document()->indentWidth());
    const bool rightToLeft = direction == Qt::RightToLeft;
    // The block indent goes on the side where reading starts, so it adds to the right margin in
    // right-to-left text.
    const qreal leftMargin = fixed(format.leftMargin()) + (rightToLeft ? 0 : indent);
    const qreal rightMargin = fixed(format.rightMargin()) + (rightToLeft ? indent : 0);
    const qreal lineLeft = m_frame.left + leftMargin;
    const qreal lineRight = m_frame.left + m_frame.width - rightMargin;
    // The layout sits at the frame's left edge and its lines carry the paragraph margins. A block
    // can then be moved by changing this one position, without touching its lines.
    layout->setPosition(QPointF(m_frame.left, row.top));

    qreal y = row.top;
    // Kept apart from y, because with a small fixed line height the last line's box can end below
    // the point where a next line would start.
    qreal bottom = y;
    qreal extent = 0;
    bool first = true;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // Has to be set before the heights are read, since the line's height counts its leading
        // only then.
        line.setLeadingIncluded(true);
        qreal left = lineLeft;
        qreal right = lineRight;
        if (first) {
            // The first-line indent narrows the line from its starting edge; a negative one makes
            // it stick out there.
            const qreal textIndent = fixed(format.textIndent());
            if (rightToLeft) {
                right -= textIndent;
            } else {
                left += textIndent;
            }
            first = false;
        }
        line.setLineWidth(right - left);
        if (fixed(line.naturalTextWidth()) > right - left) {
            // What cannot be broken stays whole and sticks out, as in the stock layout.
            if (wordOrAnywhere) {
                option.setWrapMode(QTextOption::WrapAnywhere);
                layout->setTextOption(option);
            }
            // With 100 available and a natural width of 140 the line becomes 140 wide, so
            // alignment has no negative space to share out.
            line.setLineWidth(std::max(line.naturalTextWidth(), right - left));
            if (wordOrAnywhere) {
                option.setWrapMode(QTextOption::WordWrap);
                layout->setTextOption(option);
            }
        }
        const LineHeights h = lineHeights(format, line);
        // Line positions are relative to the layout's position, so the frame's left edge and the
        // row's top are taken off again.
        line.setPosition(QPointF(left - m_frame.left, y - row.top - h.adjustment));
        bottom = y + h.bottom;
        y += h.height;
        extent = std::max(extent, fixed(line.x() + line.naturalTextWidth()) + rightMargin);
    }
    layout->endLayout();
    row.height = std::max(y, bottom) - row.top;
    row.rightExtent = extent;
    // This block may have been the widest and have shrunk, so the stored maximum cannot simply be
    // raised; currentSize scans the rows again.
    m_widestValid = false;
}

// Extends the valid rows to `count` blocks, or to the end of the table if that comes first. Being
// const, it cannot emit the new size, so it marks it as pending and leaves it to the timer.
void EditorDocumentLayout::ensureBlocks(int count) const
{
    count = std::min(count, int(m_rows.size()));
    if (m_laidOut >= count) {
        return;
    }
    QTextBlock block = document()->findBlockByNumber(m_laidOut);
    for (; m_laidOut < count && block.isValid(); block = block.next()) {
        layoutBlock(block, m_laidOut);
        ++m_laidOut;
    }
    m_sizePending = true;
    scheduleIdleLayout();
}

// With block tops at 4, 30 and 60 and y at 40, layout stops after the block at 60: its top shows
// that the one at 30 is the last to start above y.
void EditorDocumentLayout::ensureHeight(qreal y) const
{
    const int count = int(m_rows.size());
    if (m_laidOut >= count || (m_laidOut > 0 && m_rows[size_t(m_laidOut - 1)].top > y)) {
        return;
    }
    // Down to the first block that starts below y, so that whatever holds y is known.
    QTextBlock block = document()->findBlockByNumber(m_laidOut);
    for (; m_laidOut < count && block.isValid(); block = block.next()) {
        layoutBlock(block, m_laidOut);
        ++m_laidOut;
        if (m_rows[size_t(m_laidOut - 1)].top > y) {
            break;
        }
    }
    m_sizePending = true;
    scheduleIdleLayout();
}

bool EditorDocumentLayout::isComplete() const
{
    return m_laidOut >= int(m_rows.size());
}

void EditorDocumentLayout::finish() const
{
    ensureBlocks(int(m_rows.size()));
}

void EditorDocumentLayout::scheduleIdleLayout() const
{
    // Also started for a finished layout while a size is still to be reported. A running timer is
    // left alone, so repeated queries do not push it back.
    if ((!isComplete() || m_sizePending) && !m_idle.isActive()) {
        m_idle.start(0, const_cast<EditorDocumentLayout *>(this));
    }
}

// The last block's bottom margin is not counted; currentSize adds the frame's bottom edge instead.
qreal EditorDocumentLayout::contentBottom() const
{
    if (m_laidOut == 0) {
        return m_frame.top;
    }
    const Row &last = m_rows[size_t(m_laidOut - 1)];
    return last.top + last.height;
}

// While a new width is being laid out the earlier height is a lower limit: with 5000 before and
// 800 reached the result is 5000. Once complete, the limit is dropped and a true height of 4200
// shows.
QSizeF EditorDocumentLayout::currentSize() const
{
    if (isComplete()) {
        m_heightBefore = 0;
    }
    // The scan costs one step per valid row, so its result is kept until a row changes.
    if (!m_widestValid) {
        m_widest = 0;
        for (int n = 0; n < m_laidOut; ++n) {
            m_widest = std::max(m_widest, m_rows[size_t(n)].rightExtent);
        }
        m_widestValid = true;
    }
    return {std::max(m_frame.width, m_widest) + m_frame.horizontalMargins,
            std::max(contentBottom() + m_frame.bottom, m_heightBefore)};
}

void EditorDocumentLayout::reportSize()
{
    // Cleared, and the size stored, before the signal goes out: a connected slot may lead back
    // into this layout and mark a new size as pending.
    m_sizePending = false;
    const QSizeF size = currentSize();
    if (size != m_reportedSize) {
        m_reportedSize = size;
        Q_EMIT documentSizeChanged(size);
    }
}

void EditorDocumentLayout::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_idle.timerId()) {
        QAbstractTextDocumentLayout::timerEvent(event);
        return;
    }
    // Stopped first, because scheduleIdleLayout starts nothing while the timer is active.
    m_idle.stop();
    if (!isComplete()) {
        QElapsedTimer slice;
        slice.start();
        QTextBlock block = document()->findBlockByNumber(m_laidOut);
        const int count = int(m_rows.size());
        for (; m_laidOut < count && block.isValid(); block = block.next()) {
            layoutBlock(block, m_laidOut);
            ++m_laidOut;
            // The clock is read only when the count reaches a multiple of 16, so a slice can run
            // somewhat past its limit. At least one block is laid out before any check, so slices
            // make progress.
            if ((m_laidOut & 15) == 0 && slice.nsecsElapsed() > kIdleSliceNs) {
                break;
            }
        }
    }
    // Reporting first clears m_sizePending, so the next call starts the timer again only if blocks
    // are left or a slot has asked for more.
    reportSize();
    scheduleIdleLayout();
}

// The table must already have its new number of rows, while m_laidOut must still be the old count,
// because both are used here to find what to clear and what to lay out.
void EditorDocumentLayout::restartFrom(int first, int steps, int grown) const
{
    // Only blocks laid out hold lines (with another width or text now): those from `first` on
    // are dropped, wherever the change has moved them.
    QTextDocument *doc = document();
    QTextBlock block = doc->findBlockByNumber(first);
    // The block that holds the character `steps` further on is included; a position past the end
    // is cut to the last one.
    const int until = doc->findBlock(std::min(block.position() + steps, doc->characterCount() - 1)).blockNumber() + 1;
    // With 10 blocks laid out and 3 added, lines may be found in blocks up to number 12. Removed
    // blocks only move lines up, so they need no correction. If this layout has not yet placed
    // anything, every block from `first` on is cleared.
    const int held = m_everLaidOut ? m_laidOut + std::max(grown, 0) : INT_MAX;
    for (int n = first; n < held && block.isValid(); ++n, block = block.next()) {
        block.clearLayout();
    }
    m_everLaidOut = true;
    m_laidOut = std::min(m_laidOut, first);
    m_widestValid = false;
    ensureBlocks(until);
}

// Brings the table in line with the changed document. A new frame or an unplaceable change
// restarts from the top, a change below the valid part only drops lines, a large or partly covered
// one restarts from its first block, and the usual small edit is laid out in place.
void EditorDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    Q_UNUSED(charsRemoved);
    QTextDocument *doc = document();
    const int count = doc->blockCount();
    // Without a page size nothing is laid out, but the table still gets one row per block, so that
    // the next change can compare block counts.
    if (doc->pageSize().isNull()) {
        m_rows.assign(size_t(count), Row{});
        m_laidOut = 0;
        m_everLaidOut = false;
        m_widestValid = false;
        return;
    }

    // The blocks the change covers, numbered after it; before it they were oldSpan blocks.
    const int oldCount = int(m_rows.size());
    const QTextBlock firstBlock = doc->findBlock(from);
    QTextBlock lastBlock = doc->findBlock(std::min(from + charsAdded, doc->characterCount() - 1));
    if (!lastBlock.isValid()) {
        lastBlock = doc->lastBlock();
    }
    const int b0 = firstBlock.isValid() ? firstBlock.blockNumber() : 0;
    const int b1 = std::max(b0, lastBlock.blockNumber());
    const int newSpan = b1 - b0 + 1;
    // Splitting block 4 of 10 covers blocks 4 and 5 afterwards, so newSpan is 2 and oldSpan is 2 -
    // (11 - 10) = 1. Joining two blocks gives newSpan 1 and oldSpan 2.
    const int oldSpan = newSpan - (count - oldCount);

    const Frame frame = frameGeometry();
    const bool sameFrame = frame == m_frame;
    if (!sameFrame || oldSpan < 0 || b0 + oldSpan > oldCount) {
        // A new width or margins (or a change we cannot place): everything again, lazily.
        if (oldSpan < 0 || b0 + oldSpan > oldCount) {
            // The table does not match the document, so neither the lines held nor the earlier
            // height can be relied on.
            m_everLaidOut = false;
            m_heightBefore = 0;
        } else if (m_everLaidOut) {
            // The maximum matters when the width changes again before the layout is complete:
            // contentBottom then covers only the part reached so far.
            m_heightBefore = std::max(m_heightBefore, contentBottom() + m_frame.bottom);
        }
        // Replaced only now, as the height above needs the old frame and the old rows. m_laidOut
        // stays as it was for restartFrom to read.
        m_frame = frame;
        m_rows.assign(size_t(count), Row{});
        restartFrom(0, kFirstStepCharacters, count - oldCount);
        reportSize();
        Q_EMIT update(QRectF(0, 0, INT_MAX, INT_MAX));
        return;
    }
    m_frame = frame;

    // Rows are added or removed at b0 so that those below the change keep their values under their
    // new numbers. Added rows are blank until layoutBlock fills them.
    if (newSpan > oldSpan) {
        m_rows.insert(m_rows.begin() + b0, size_t(newSpan - oldSpan), Row{});
    } else if (oldSpan > newSpan) {
        m_rows.erase(m_rows.begin() + b0, m_rows.begin() + b0 + (oldSpan - newSpan));
    }

    if (b0 >= m_laidOut && m_laidOut > 0) {
        // Below the part laid out: reached in its turn. Its lines are stale until then.
        QTextBlock block = firstBlock;
        for (int n = b0; n <= b1 && block.isValid(); ++n, block = block.next()) {
            block.clearLayout();
        }
        scheduleIdleLayout();
        return;
    }
    if (newSpan > kBlocksLaidOutAtOnce || b0 + oldSpan > m_laidOut) {
        // A large change, or one reaching past the part laid out: from its first block on,
        // the text is laid out again as it is needed.
        restartFrom(b0, newSpan > kBlocksLaidOutAtOnce
                            ? kFirstStepCharacters
                            : lastBlock.position() + lastBlock.length() - firstBlock.position() + 1,
                    count - oldCount);
        reportSize();
        Q_EMIT update(QRectF(0, topOf(b0, 0), INT_MAX, INT_MAX));
        return;
    }

    // All the blocks replaced were laid out, so the valid part grows or shrinks with them: 10
    // valid rows become 11 after a split.
    m_laidOut += newSpan - oldSpan;
    QTextBlock block = firstBlock;
    // Leaves `block` at the first one after the change, where the loop that moves the blocks below
    // takes over.
    for (int n = b0; n <= b1 && block.isValid(); ++n, block = block.next()) {
        layoutBlock(block, n);
    }
    // Starts at the end of the block above, so that the gap between them is painted again too.
    const qreal regionTop = b0 == 0 ? 0 : m_rows[size_t(b0 - 1)].top + m_rows[size_t(b0 - 1)].height;
    qreal regionBottom = INT_MAX;
    if (b1 + 1 < m_laidOut) {
        Row &next = m_rows[size_t(b1 + 1)];
        // An edited block that grows from 20 to 40 gives a delta of 20. Changed margins are
        // covered as well, because topOf works out the gap anew.
        const qreal delta = topOf(b1 + 1, next.topMargin) - next.top;
        if (delta != 0) {
            // The blocks below move as one.
            for (int n = b1 + 1; n < m_laidOut && block.isValid(); ++n, block = block.next()) {
                Row &row = m_rows[size_t(n)];
                // The row's top and the layout's position have to move together: rowAt searches by
                // the first and painting uses the second.
                row.top += delta;
                block.layout()->setPosition(QPointF(m_frame.left, row.top));
            }
        } else {
            // Nothing below has moved, so repainting can end where the next block starts.
            regionBottom = next.top;
        }
    }
    reportSize();
    Q_EMIT update(QRectF(0, regionTop, INT_MAX, regionBottom - regionTop));
}

// Finds the last valid row that starts at or above y; the search relies on tops in ascending
// order. With tops 4, 30 and 60, a y of 45 gives row 1 and a y of 1 gives row 0. A gap between two
// blocks belongs to the upper one.
int EditorDocumentLayout::rowAt(qreal y) const
{
    const auto begin = m_rows.begin();
    const auto end = begin + m_laidOut;
    const auto it = std::upper_bound(begin, end, y, [](qreal value, const Row &row) { return value < row.top; });
    return std::max(int(it - begin) - 1, 0);
}

QTextBlock EditorDocumentLayout::blockAt(qreal y) const
{
    ensureHeight(y);
    return document()->findBlockByNumber(rowAt(y));
}

// Picks the block by height, then the line, then the character. An exact hit needs the point
// inside a line's natural text box; otherwise the nearest position found is returned.
int EditorDocumentLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    if (document()->pageSize().isNull()) {
        return -1;
    }
    ensureHeight(point.y());
    if (m_laidOut == 0) {
        return accuracy == Qt::ExactHit ? -1 : 0;
    }
    // The order counts: anything below Exact is refused when an exact hit is asked for.
    enum Hit { Before, After, Inside, Exact };
    const QTextBlock block = document()->findBlockByNumber(rowAt(point.y()));
    const QTextLayout *layout = block.layout();
    const QRectF text = layout->boundingRect().translated(layout->position());
    int position = block.position();
    Hit hit = Inside;
    if (point.y() < text.top() - block.blockFormat().topMargin()) {
        hit = Before;
    } else if (point.y() > text.bottom()) {
        // Moves on to the start of the next block; after the last block the clamp at the end
        // brings it back into the text.
        position += block.length();
        hit = After;
    } else {
        const QPointF p = point - layout->position();
        int offset = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF box = line.naturalTextRect();
            if (box.top() > p.y()) {
                // For a point between two lines, the line above has raised the offset to its end,
                // and this one lowers it to its start if that is smaller.
                offset = std::min(offset, line.textStart());
            } else if (box.bottom() <= p.y()) {
                offset = std::max(offset, line.textStart() + line.textLength());
            } else {
                if (box.left() <= p.x() && box.right() >= p.x()) {
                    hit = Exact;
                }
                offset = line.xToCursor(p.x(), accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter
                                                                        : QTextLine::CursorBetweenCharacters);
                break;
            }
        }
        position += offset;
    }
    if (accuracy == Qt::ExactHit && hit < Exact) {
        return -1;
    }
    int last = document()->rootFrame()->lastPosition();
    if (!layout->preeditAreaText().isEmpty()) {
        // Text still being composed by an input method is in the layout but not in the document,
        // so offsets in this block can run further by its length.
        last += int(layout->preeditAreaText().size());
    }
    return std::clamp(position, 0, last);
}

int EditorDocumentLayout::pageCount() const
{
    // Only the page's width is used for layout; its height does not split the text.
    return 1;
}

QSizeF EditorDocumentLayout::documentSize() const
{
    if (document()->pageSize().isNull()) {
        return {};
    }
    return currentSize();
}

QRectF EditorDocumentLayout::frameBoundingRect(QTextFrame *frame) const
{
    // There is a box for the root frame alone; any other frame gets an empty one.
    if (frame != document()->rootFrame() || document()->pageSize().isNull()) {
        return {};
    }
    finish();
    return {QPointF(0, 0), currentSize()};
}

QRectF EditorDocumentLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (document()->pageSize().isNull() || !block.isValid() || !block.isVisible()) {
        return {};
    }
    // Block numbers start at 0, so block 7 needs 8 blocks laid out.
    ensureBlocks(block.blockNumber() + 1);
    const QTextLayout *layout = block.layout();
    QRectF rect = layout->boundingRect();
    rect.moveTopLeft(layout->position());
    return rect;
}

// Lays out down to the bottom of the clip before painting, or the whole text when no valid clip is
// given, and then walks the rows from the first one the clip can touch.
void EditorDocumentLayout::draw(QPainter *painter, const PaintContext &context)
{
    if (document()->pageSize().isNull()) {
        return;
    }
    const QRectF clip = context.clip;
    if (clip.isValid()) {
        ensureHeight(clip.bottom());
    } else {
        finish();
    }
    const QTextFrameFormat frameFormat = document()->rootFrame()->frameFormat();
    const QBrush background = frameFormat.background();
    if (background != Qt::NoBrush) {
        // Measured after the layout above, so the background also covers what was just added.
        const QRectF box(QPointF(0, 0), currentSize());
        painter->fillRect(clip.isValid() ? box & clip : box, background);
    }
    // Text is kept to the frame's column, as the stock layout keeps it.
    const QRectF column = QRectF(QPointF(0, 0), currentSize())
                              .adjusted(frameFormat.leftMargin(), 0, -frameFormat.rightMargin(), 0);
    const int first = clip.isValid() ? rowAt(clip.top()) : 0;
    QTextBlock block = document()->findBlockByNumber(first);
    for (int n = first; n < m_laidOut && block.isValid(); ++n, block = block.next()) {
        // Tops ascend, so no later block can reach into the clip either.
        if (clip.isValid() && m_rows[size_t(n)].top > clip.bottom()) {
            break;
        }
        drawBlock(painter, context, block, clip.isValid() ? (clip & column) : column);
    }
}

// Paints one block: background, text with its selections, then the cursor. The layout knows its
// place in the document, so it is drawn with a zero offset.
void EditorDocumentLayout::drawBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block,
                                     const QRectF &textClip) const
{
    const QTextLayout *layout = block.layout();
    const QRectF box = layout->boundingRect().translated(layout->position());
    const QRectF &clip = context.clip;
    if (!block.isVisible() || (clip.isValid() && (box.bottom() < clip.y() || box.top() > clip.bottom()))) {
        return;
    }
    const QTextBlockFormat format = block.blockFormat();
    const QBrush background = format.background();
    if (background != Qt::NoBrush) {
        painter->fillRect(box, background);
    }

    const int start = block.position();
    const int length = block.length();
    QList<QTextLayout::FormatRange> selections;
    for (const Selection &range : context.selections) {
        const int from = range.cursor.selectionStart() - start;
        const int to = range.cursor.selectionEnd() - start;
        // Positions are relative to the block. In a block at 100 with length 20, a selection from
        // 90 to 110 becomes -10 to 10 and is kept, while one that ends at 100 is left out.
        if (from < length && to > 0 && to > from) {
            selections.append({from, to - from, range.format});
        } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection)
                   && block.contains(range.cursor.position())) {
            // A full-width selection needs only a position to name its line.
            const QTextLine line = layout->lineForTextPosition(range.cursor.position() - start);
            QTextLayout::FormatRange whole{line.textStart(), line.textLength(), range.format};
            // On the block's last line the range also takes in the paragraph's end: "hello" has
            // block length 6, so a range of 5 becomes 6.
            if (whole.start + whole.length == length - 1) {
                ++whole.length;
            }
            selections.append(whole);
        }
    }

    const QPen pen = painter->pen();
    painter->setPen(context.palette.color(QPalette::Text));
    layout->draw(painter, QPointF(), selections, textClip);
    const int cursor = context.cursorPosition;
    if ((cursor >= start && cursor < start + length) || (cursor < -1 && !layout->preeditAreaText().isEmpty())) {
        // Values below -1 stand for a place within the composed text: -2 is its start and -5 is
        // three characters further on. With -1 no cursor is drawn.
        const int at = cursor < -1 ? layout->preeditAreaPosition() - (cursor + 2) : cursor - start;
        bool ok = false;
        // The width is a property set on this object by its user; if it is missing or not a
        // number, 1 is used.
        int width = property("cursorWidth").toInt(&ok);
        if (!ok) {
            width = 1;
        }
        layout->drawCursor(painter, QPointF(), at, width);
    }
    // Gives the caller its pen back, since the text colour was set on the shared painter.
    painter->setPen(pen);
}

} // namespace quillary
