#pragma once

#include "markdown/EditableMarkdownTable.h"
#include "markdown/MDAttributes.h"

#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace quillary {

class EditorTextStorage;

// Where one cell of a table lies, in the table's top-down coordinates (row 0 is the header).
struct TableCellFrame {
    int row = 0;
    int column = 0;
    QRectF frame;
};

// The layout and picture of one table of the editor text. The table character holds an
// MDAttachment (its identity, and its source lines); this object is its companion: display
// cells, measured columns and rows, the picture, and the edits that rewrite the table's
// Markdown around that very character. Every edit of a table ends in a new MDAttachment, and
// so in a new companion.
class MDTableAttachment {
public:
    static constexpr qreal kViewport = 822;
    static constexpr qreal kCellInsetX = 12;
    static constexpr qreal kCellInsetY = 8;
    static constexpr qreal kMinNaturalWidth = 56;
    static constexpr qreal kMaxNaturalWidth = 300;
    static constexpr qreal kEmptyHeaderHeight = 33;
    static constexpr qreal kCornerRadius = 10;
    // Below a table that scrolls sideways in its slot: the room its scroller takes, so that it
    // covers neither the last row nor the text after the table.
    static constexpr qreal kScrollerRoom = 10;

    explicit MDTableAttachment(const QStringList &lines);
    explicit MDTableAttachment(std::shared_ptr<const MDAttachment> key);

    [[nodiscard]] const std::shared_ptr<const MDAttachment> &key() const { return m_key; }

    // While a resize handle is dragged: the height the live grid reports; replaces the
    // computed height everywhere.
    std::optional<qreal> previewHeight;
    // The bounds last given to the text layout.
    QSizeF bounds;

    [[nodiscard]] const EditableMarkdownTable::Sizing &sizing() const { return m_sizing; }
    [[nodiscard]] const QStringList &header() const { return m_header; }
    [[nodiscard]] const std::vector<QStringList> &rows() const { return m_rows; }
    [[nodiscard]] int columnCount() const { return std::max<int>(int(m_header.size()), 1); }

    [[nodiscard]] const std::vector<qreal> &naturalWidths() const;
    [[nodiscard]] qreal tableWidth(qreal available) const;
    [[nodiscard]] std::vector<qreal> columnWidths(qreal tableWidth) const;
    [[nodiscard]] const std::vector<qreal> &rowHeights(qreal tableWidth) const;
    // The sum of the row heights plus one point per row, for the table width at available.
    [[nodiscard]] qreal tableHeight(qreal available) const;
    [[nodiscard]] std::vector<TableCellFrame> cellFrames(qreal available) const;
    // The size the text layout gives the attachment in a line fragment of that width: the
    // table's height, and the scroller's room when the table scrolls sideways in it.
    [[nodiscard]] QSizeF attachmentBounds(qreal lineFragmentWidth) const;
    // Whether the table as its grid shows it (laid out for kViewport) is wider than a slot of
    // that width, so that its overlay scrolls sideways.
    [[nodiscard]] bool scrollsSideways(qreal slotWidth) const;
    // The size of a picture of the whole table when it is wider than available; none otherwise.
    [[nodiscard]] std::optional<QSizeF> overflowSize(qreal available) const;
    void draw(QPainter &painter, qreal width, qreal height) const;

    // The character range of this attachment in the storage; none once it has gone.
    [[nodiscard]] std::optional<std::pair<qsizetype, qsizetype>> range(const EditorTextStorage &storage) const;
    [[nodiscard]] std::optional<QString> sourceMarkdown(const EditorTextStorage &storage) const;
    // Rewrite the table's Markdown; true when it was rewritten (or, for the last row or
    // column, the table deleted).
    bool insertRowOrColumn(EditorTextStorage &storage, bool isRow, std::optional<int> index) const;
    bool removeRowOrColumn(EditorTextStorage &storage, bool isRow, int index) const;
    // Sets the table's Markdown on its character.
    void storeSource(EditorTextStorage &storage, const QString &markdown) const;

    // Gives every column the width it shows in frames (row 0), rounded and within 56...1200,
    // so that resizing one column leaves the others where they are.
    static void freezeColumnWidths(EditableMarkdownTable &table, const std::vector<TableCellFrame> &frames);
    // The separator row of a loosely read table: only "|", "-" and ":" once spaces are gone.
    [[nodiscard]] static bool isTableSeparatorLine(QStringView line);

private:
    void build(const QStringList &lines);
    [[nodiscard]] bool anyUserWidth() const;

    std::shared_ptr<const MDAttachment> m_key;
    EditableMarkdownTable::Sizing m_sizing;
    QStringList m_header;
    std::vector<QStringList> m_rows;
    mutable std::optional<std::vector<qreal>> m_naturalWidths;
    mutable qreal m_cachedWidth = 0;
    mutable std::vector<qreal> m_cachedHeights;
};

} // namespace quillary
