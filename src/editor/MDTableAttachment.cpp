/*
 * Turns a table's Markdown lines into display cells, measures columns and rows, paints the
 * picture, and rewrites the Markdown for inserted or removed rows and columns. Construction parses
 * the lines once; the layout then runs from natural widths to table width, column widths, row
 * heights and finally cell frames or painting. Natural widths and the last row heights are cached
 * and not invalidated, which holds because the cells and sizing change only in build. Edits do not
 * touch these cells: they find the table's character in the storage by its key, parse the Markdown
 * kept there and store the new text.
 */
#include "editor/MDTableAttachment.h"

#include "editor/EditorTextStorage.h"
#include "markdown/ExtractURLs.h"
#include "markdown/MDColors.h"
#include "markdown/MDFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numeric>

namespace quillary {

namespace {

// Built once and used for both measuring and painting; with different fonts the text would wrap
// differently from the height reserved for it.
const QFont &tableHeaderFont()
{
    static const QFont font = satoshiFont(13, MDFontWeight::medium).toQFont();
    return font;
}

const QFont &tableBodyFont()
{
    static const QFont font = satoshiFont(13, MDFontWeight::regular).toQFont();
    return font;
}

// Line width of a text set in font, the widest of its lines.
qreal singleLineWidth(const QFont &font, const QString &text)
{
    // The box is far wider than a cell text and no wrap flag is set, so only line breaks within
    // the text start new lines.
    const QFontMetricsF metrics(font);
    return metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text).width();
}

// Height of the text alone, without the vertical insets, which rowHeights adds. An empty cell
// still gets the font size plus 4, so a size of 13 gives 17 and an empty row does not collapse.
// pixelSize() is -1 for a font set in points, hence the second branch.
qreal wrappedCellHeight(const QFont &font, const QString &text, qreal columnWidth)
{
    if (text.isEmpty()) {
        return font.pixelSize() > 0 ? font.pixelSize() + 4 : font.pointSizeF() + 4;
    }
    // The text has the column less both side insets, but at least 20: a column of 56 leaves 32,
    // one of 40 would leave 16 and is measured at 20.
    const qreal width = std::max(columnWidth - 2 * MDTableAttachment::kCellInsetX, 20.0);
    const QFontMetricsF metrics(font);
    return std::ceil(metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text)
                         .height());
}

QString cellOrEmpty(const EditableMarkdownTable &table, int row, int column)
{
    return tableCellDisplayText(table.cell(row, column).value_or(QString()));
}

} // namespace

MDTableAttachment::MDTableAttachment(const QStringList &lines)
    : m_key(MDAttachment::table(lines))
{
    build(lines);
}

MDTableAttachment::MDTableAttachment(std::shared_ptr<const MDAttachment> key)
    : m_key(std::move(key))
{
    // A null key gives a table without lines: no header cells, no rows, and one column by way of
    // columnCount.
    build(m_key ? m_key->tableLines : QStringList());
}

// Tries the strict parser first and falls back to a loose reading that has no sizing. Either way
// row 0 goes to m_header and table row r to m_rows[r - 1], an offset that draw relies on.
void MDTableAttachment::build(const QStringList &lines)
{
    if (const auto table = EditableMarkdownTable::parse(lines.join(u'\n'))) {
        m_sizing = table->sizing;
        for (int c = 0; c < table->columnCount; ++c) {
            m_header << cellOrEmpty(*table, 0, c);
        }
        for (int r = 1; r < table->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < table->columnCount; ++c) {
                row << cellOrEmpty(*table, r, c);
            }
            m_rows.push_back(row);
        }
    } else {
        // Read loosely: whatever the rows hold, shown as well as it goes.
        qsizetype next = 0;
        if (!lines.isEmpty()) {
            m_header = tableRowDisplayCells(lines.front());
            next = 1;
        }
        // Only the line right after the header is tested as a separator; a similar line further
        // down is kept as a row.
        if (next < lines.size() && isTableSeparatorLine(lines[next])) {
            ++next;
        }
        for (; next < lines.size(); ++next) {
            m_rows.push_back(tableRowDisplayCells(lines[next]));
        }
    }
    // Has to come last: this call fills the width and height caches from the cells and sizing set
    // above.
    bounds = QSizeF(kViewport, tableHeight(kViewport));
}

// "| --- | :-: |" passes. The flag is there for a line that is empty or holds only spaces, which
// has no wrong character but is no separator either.
bool MDTableAttachment::isTableSeparatorLine(QStringView line)
{
    bool any = false;
    for (QChar c : line) {
        if (c == u' ') {
            continue;
        }
        if (c != u'|' && c != u'-' && c != u':') {
            return false;
        }
        any = true;
    }
    return any;
}

bool MDTableAttachment::anyUserWidth() const
{
    return std::any_of(m_sizing.widths.begin(), m_sizing.widths.end(), [](const auto &w) { return w.has_value(); });
}

// Measured on first use and then kept. A widest text of 80.2 is rounded up to 81 and becomes 105
// with both insets; an empty column rises from 24 to 56, and a text of 500 is held at 300 and
// wraps. A width from the sizing is taken as it is, outside these limits. Cells beyond the
// header's column count are not measured.
const std::vector<qreal> &MDTableAttachment::naturalWidths() const
{
    if (m_naturalWidths) {
        return *m_naturalWidths;
    }
    std::vector<qreal> widths;
    const int columns = columnCount();
    for (int c = 0; c < columns; ++c) {
        qreal w = 0;
        if (c < m_header.size() && !m_header[c].isEmpty()) {
            w = std::ceil(singleLineWidth(tableHeaderFont(), m_header[c]));
        }
        for (const QStringList &row : m_rows) {
            if (c < row.size() && !row[c].isEmpty()) {
                w = std::max(w, std::ceil(singleLineWidth(tableBodyFont(), row[c])));
            }
        }
        if (size_t(c) < m_sizing.widths.size() && m_sizing.widths[size_t(c)]) {
            widths.push_back(*m_sizing.widths[size_t(c)]);
        } else {
            widths.push_back(std::clamp(w + 2 * kCellInsetX, kMinNaturalWidth, kMaxNaturalWidth));
        }
    }
    m_naturalWidths = std::move(widths);
    return *m_naturalWidths;
}

// Without user widths the table fills the space: natural widths summing to 400 give 822 when 822
// is available, and a sum of 900 stays 900. A single user width turns the stretching off, and the
// table is exactly its sum.
qreal MDTableAttachment::tableWidth(qreal available) const
{
    const std::vector<qreal> &base = naturalWidths();
    const qreal sum = std::accumulate(base.begin(), base.end(), 0.0);
    return anyUserWidth() ? sum : std::max(available, sum);
}

std::vector<qreal> MDTableAttachment::columnWidths(qreal tableWidth) const
{
    std::vector<qreal> widths = naturalWidths();
    const qreal sum = std::accumulate(widths.begin(), widths.end(), 0.0);
    // Spare width is shared in proportion: columns of 100 and 300 in a table of 800 become 200 and
    // 600. With a user width nothing is scaled, since that would alter the width that was set.
    if (tableWidth > sum && sum > 0 && !anyUserWidth()) {
        for (qreal &w : widths) {
            w *= tableWidth / sum;
        }
    }
    return widths;
}

// Returns a reference into a cache that holds one table width at a time, so a call with another
// width overwrites what an earlier caller still refers to. Entry 0 is the header, even when that
// is empty, so the result has at least one entry and draw may take front().
const std::vector<qreal> &MDTableAttachment::rowHeights(qreal tableWidth) const
{
    if (tableWidth == m_cachedWidth && !m_cachedHeights.empty()) {
        return m_cachedHeights;
    }
    const std::vector<qreal> widths = columnWidths(tableWidth);
    std::vector<qreal> heights;
    if (m_header.isEmpty()) {
        heights.push_back(kEmptyHeaderHeight);
    } else {
        qreal h = 0;
        for (qsizetype c = 0; c < m_header.size() && size_t(c) < widths.size(); ++c) {
            h = std::max(h, wrappedCellHeight(tableHeaderFont(), m_header[c], widths[size_t(c)]));
        }
        heights.push_back(h + 2 * kCellInsetY);
    }
    for (const QStringList &row : m_rows) {
        qreal h = 0;
        for (size_t c = 0; c < widths.size(); ++c) {
            // value() gives an empty string past the end of a short row, so its absent cells are
            // measured as empty ones.
            h = std::max(h, wrappedCellHeight(tableBodyFont(), row.value(qsizetype(c)), widths[c]));
        }
        heights.push_back(h + 2 * kCellInsetY);
    }
    // A height from the sizing replaces the measured one even when the text needs more. Entries
    // beyond the last row are ignored.
    for (size_t i = 0; i < heights.size() && i < m_sizing.heights.size(); ++i) {
        if (m_sizing.heights[i]) {
            heights[i] = *m_sizing.heights[i];
        }
    }
    m_cachedWidth = tableWidth;
    m_cachedHeights = std::move(heights);
    return m_cachedHeights;
}

qreal MDTableAttachment::tableHeight(qreal available) const
{
    const std::vector<qreal> &heights = rowHeights(tableWidth(available));
    // Three rows of 33 give 99 + 3 = 102; the extra point per row is the line between rows that
    // cellFrames and draw also step over.
    return std::accumulate(heights.begin(), heights.end(), 0.0) + qreal(heights.size());
}

// Frames come row by row, left to right. Rows are one point apart and columns touch: with heights
// 33 and 40, row 1 starts at 34 and row 2 at 75.
std::vector<TableCellFrame> MDTableAttachment::cellFrames(qreal available) const
{
    const qreal width = tableWidth(available);
    const std::vector<qreal> widths = columnWidths(width);
    const std::vector<qreal> heights = rowHeights(width);
    std::vector<TableCellFrame> frames;
    frames.reserve(widths.size() * heights.size());
    qreal y = 0;
    for (size_t r = 0; r < heights.size(); ++r) {
        qreal x = 0;
        for (size_t c = 0; c < widths.size(); ++c) {
            frames.push_back({int(r), int(c), QRectF(x, y, widths[c], heights[r])});
            x += widths[c];
        }
        y += heights[r] + 1;
    }
    return frames;
}

QSizeF MDTableAttachment::attachmentBounds(qreal lineFragmentWidth) const
{
    // A line of 700 gives 690; anything under 210 gives 200.
    const qreal w = std::max(lineFragmentWidth - 10, 200.0);
    const qreal room = scrollsSideways(w) ? kScrollerRoom : 0;
    return {w, previewHeight.value_or(tableHeight(w)) + room};
}

bool MDTableAttachment::scrollsSideways(qreal slotWidth) const
{
    // The half point absorbs rounding in the summed widths. A table without user widths is at
    // least kViewport wide here, so it scrolls in a slot of 690 even if its natural widths sum to
    // 400.
    return tableWidth(kViewport) > slotWidth + 0.5;
}

std::optional<QSizeF> MDTableAttachment::overflowSize(qreal available) const
{
    const qreal width = tableWidth(available);
    if (width <= available + 0.5) {
        return std::nullopt;
    }
    return QSizeF(width, previewHeight.value_or(tableHeight(available)));
}

// The given height shapes only the clip and the outline; rows are placed by their own heights, so
// a smaller value cuts off the lower ones. The steps in y must match cellFrames, or the grid's
// fields would not lie over the painted text.
void MDTableAttachment::draw(QPainter &painter, qreal width, qreal height) const
{
    const qreal tableW = tableWidth(width);
    const std::vector<qreal> &heights = rowHeights(tableW);
    const std::vector<qreal> widths = columnWidths(tableW);
    // Left edges of the columns, followed by the right edge of the last one.
    std::vector<qreal> xs{0};
    for (qreal w : widths) {
        xs.push_back(xs.back() + w);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The inner save confines the rounded clip to the cells; restoring it before the outline is
    // stroked keeps that line from being trimmed by its own shape.
    painter.save();
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, tableW, height), kCornerRadius, kCornerRadius);
    // Within whatever clip the caller set: a table wider than its slot is cut off there.
    painter.setClipPath(outline, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    painter.fillRect(QRectF(0, 0, tableW, heights.front()), mdstyle::kSurface);
    painter.setPen(mdstyle::kInk);
    const int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    painter.setFont(tableHeaderFont());
    for (qsizetype c = 0; c < m_header.size() && size_t(c) < widths.size(); ++c) {
        if (!m_header[c].isEmpty()) {
            painter.drawText(QRectF(xs[size_t(c)] + kCellInsetX, kCellInsetY, widths[size_t(c)] - 2 * kCellInsetX,
                                    heights.front() - 2 * kCellInsetY),
                             flags, m_header[c]);
        }
    }
    qreal y = heights.front();
    painter.fillRect(QRectF(0, y, tableW, 1), mdstyle::kRule);
    painter.setFont(tableBodyFont());
    for (size_t r = 1; r < heights.size(); ++r) {
        // Steps over the line painted under the row before, so with a header of 33 the first body
        // row starts at 34.
        y += 1;
        const QStringList &row = m_rows[r - 1];
        for (size_t c = 0; c < widths.size(); ++c) {
            const QString text = row.value(qsizetype(c));
            if (!text.isEmpty()) {
                painter.drawText(QRectF(xs[c] + kCellInsetX, y + kCellInsetY, widths[c] - 2 * kCellInsetX,
                                        heights[r] - 2 * kCellInsetY),
                                 flags, text);
            }
        }
        y += heights[r];
        // The last row gets no line, as the outline closes the table there.
        if (r + 1 < heights.size()) {
            painter.fillRect(QRectF(0, y, tableW, 1), mdstyle::kHairline);
        }
    }
    painter.restore();
    painter.setPen(QPen(mdstyle::kHairline, 1));
    painter.setBrush(Qt::NoBrush);
    // Moved in by half a point so that the one-point stroke lies wholly inside the table's edge.
    painter.drawRoundedRect(QRectF(0.5, 0.5, tableW - 1, height - 1), kCornerRadius, kCornerRadius);
    painter.restore();
}

// Matches the attachment by pointer, not by content, so two tables with the same lines are told
// apart.
std::optional<std::pair<qsizetype, qsizetype>> MDTableAttachment::range(const EditorTextStorage &storage) const
{
    const MDAttributedString &text = storage.text();
    for (qsizetype i = 0; i < text.runCount(); ++i) {
        if (text.runAttributes(i).attachment.get() == m_key.get()) {
            return std::make_pair(text.runStart(i), text.runEnd(i) - text.runStart(i));
        }
    }
    return std::nullopt;
}

std::optional<QString> MDTableAttachment::sourceMarkdown(const EditorTextStorage &storage) const
{
    const auto found = range(storage);
    if (!found) {
        return std::nullopt;
    }
    return storage.attributesAt(found->first).imageMarkdown;
}

void MDTableAttachment::storeSource(EditorTextStorage &storage, const QString &markdown) const
{
    if (const auto found = range(storage)) {
        storage.modifyAttributes(found->first, found->second, [&markdown](MDAttributes &a) { a.imageMarkdown = markdown; });
    }
}

// Returns false and changes nothing when the table has gone or its Markdown does not parse
// strictly.
bool MDTableAttachment::insertRowOrColumn(EditorTextStorage &storage, bool isRow, std::optional<int> index) const
{
    const auto source = sourceMarkdown(storage);
    auto table = source ? EditableMarkdownTable::parse(*source) : std::nullopt;
    if (!table) {
        return false;
    }
    if (isRow) {
        const int rows = table->rowCount();
        // Positions count the header as row 0. With three rows, no index gives 3 and appends,
        // while 0 is raised to 1 because a row cannot go above the header.
        const int position = std::clamp(index.value_or(rows), 1, rows);
        auto &heights = table->sizing.heights;
        // The list may be shorter than the table; filling it up first makes position a valid place
        // to insert, and later rows keep their heights.
        if (heights.size() < size_t(rows)) {
            heights.resize(size_t(rows));
        }
        heights.insert(heights.begin() + position, std::nullopt);
        QStringList empty;
        for (int c = 0; c < table->columnCount; ++c) {
            empty << QString();
        }
        table->lines.insert(position + 1, QStringLiteral("| ") + empty.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
    } else {
        table->insertColumn(index.value_or(table->columnCount));
    }
    storeSource(storage, table->markdown());
    return true;
}

bool MDTableAttachment::removeRowOrColumn(EditorTextStorage &storage, bool isRow, int index) const
{
    const auto found = range(storage);
    const auto source = sourceMarkdown(storage);
    auto table = source ? EditableMarkdownTable::parse(*source) : std::nullopt;
    if (!found || !table || index < 0) {
        return false;
    }
    const int limit = isRow ? table->rowCount() : table->columnCount;
    if (index >= limit) {
        return false;
    }
    // Without its last row or column nothing of the table is left, so its characters are removed
    // from the text instead of new Markdown being stored.
    if (limit == 1) {
        storage.replace(found->first, found->second, MDAttributedString());
        return true;
    }
    if (!table->removeRowOrColumn(isRow, index)) {
        return false;
    }
    storeSource(storage, table->markdown());
    return true;
}

void MDTableAttachment::freezeColumnWidths(EditableMarkdownTable &table, const std::vector<TableCellFrame> &frames)
{
    for (const TableCellFrame &cell : frames) {
        // The header's frames are enough, as a column has the same width in each row. An infinite
        // or NaN width is skipped, which leaves that column's earlier setting alone.
        if (cell.row != 0 || cell.column < 0 || cell.column >= table.columnCount || !std::isfinite(cell.frame.width())) {
            continue;
        }
        auto &widths = table.sizing.widths;
        if (widths.size() < size_t(table.columnCount)) {
            widths.resize(size_t(table.columnCount));
        }
        // 130.4 is stored as 130, 30 as 56 and 1500 as 1200.
        widths[size_t(cell.column)] = std::clamp(std::round(cell.frame.width()), 56.0, 1200.0);
    }
}

} // namespace quillary
