#pragma once

#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillary {

class EditorTextView;
class MDTableAttachment;
struct MDAttachment;

// The scroll views the text view lays exactly over its tables: in an editable view each holds
// the grid editor, in a read-only view a picture of a table wider than the column. The table's
// Markdown on its character stays the only copy of the table; every grid edit rewrites it
// there and then tells the editor through onTableChanged. Only tables in or near the visible
// part of the text get an overlay (and a grid being typed in keeps its own); the others show
// their attachment's picture, which looks the same.
class EditorTableOverlays {
public:
    // A read-only table gets an overlay only when its natural widths add up to more than this.
    static constexpr qreal kReadOnlyThreshold = 822.5;

    explicit EditorTableOverlays(EditorTextView *textView);
    ~EditorTableOverlays();

    // Finds the tables of the text, makes, places or removes their overlays.
    void refresh();

    [[nodiscard]] std::vector<QScrollArea *> overlays() const;
    [[nodiscard]] QScrollArea *overlayFor(const MDAttachment *attachment) const;

private:
    struct Entry {
        std::shared_ptr<const MDAttachment> key;
        QPointer<QScrollArea> overlay;
    };

    [[nodiscard]] QScrollArea *makeOverlay(const std::shared_ptr<MDTableAttachment> &attachment);
    // The character positions whose tables are near enough to the visible part to get a grid.
    [[nodiscard]] std::pair<qsizetype, qsizetype> reachableRange(const QPointF &scroll) const;
    void watchEnclosingScrollers();
    // Lets the renderer drop the tables the text no longer holds.
    void forgetRemovedTables();
    // Where the attachment character at pos is drawn, in document coordinates.
    [[nodiscard]] std::optional<QPointF> glyphOrigin(qsizetype pos, qreal height) const;

    EditorTextView *m_textView;
    std::unordered_map<const MDAttachment *, Entry> m_entries;
    std::vector<QPointer<QScrollBar>> m_watched;
    QTimer m_forgetTimer;
};

} // namespace quillary
