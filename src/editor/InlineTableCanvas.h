#pragma once

#include "editor/MDTableAttachment.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTextEdit;

namespace quillary {

class GridCellField;

// What the grid tells its host; the host rewrites the table's Markdown in the note.
struct InlineTableCallbacks {
    // An edit is starting (a cell's first change, or before an insert, delete or resize).
    std::function<void()> begin;
    // One cell's text changed; text is the cell's raw Markdown.
    std::function<void(int row, int column, const QString &text)> change;
    // A structural edit is complete: the host rebuilds the table and its grid.
    std::function<void()> finish;
    std::function<void(bool isRow, int index)> extend;
    std::function<void(bool isRow, int index)> remove;
    std::function<void(bool isRow, int index, qreal size)> resize;
    // The grid's height changed during a live resize.
    std::function<void(qreal height)> preview;
    // The table's current Markdown; none once it is gone.
    std::function<std::optional<QString>()> source;
};

// The grid editor laid over a table of an editable note: one editable field per cell at the
// table picture's cell frames, options buttons and resize handles for the row and column under
// the pointer. It never edits the note itself: every edit goes to its host through the
// callbacks, and structural edits end in finish, after which the host replaces the grid.
class InlineTableCanvas : public QWidget {
public:
    InlineTableCanvas(const std::shared_ptr<MDTableAttachment> &attachment, InlineTableCallbacks callbacks,
                      qreal viewport, QWidget *parent = nullptr);
    ~InlineTableCanvas() override;

    static const QColor &headerColor();

    [[nodiscard]] int selectedRow() const { return m_selectedRow; }
    [[nodiscard]] int selectedColumn() const { return m_selectedColumn; }
    [[nodiscard]] bool isResizing() const { return m_resizing; }
    [[nodiscard]] const std::vector<TableCellFrame> &cellGeometry() const { return m_geometry; }
    // The field of a cell (row 0 is the header); null when there is none.
    [[nodiscard]] QTextEdit *cellField(int row, int column) const;
    // The table's Markdown as the fields show it: what the source was when the grid was built,
    // or after its own last cell edit.
    [[nodiscard]] const QString &shownSource() const { return m_shownSource; }
    // The options buttons and resize handles shown now.
    [[nodiscard]] QList<QWidget *> controls() const;

    // Menu actions: the cells' context menu, and the options menus by their tags (rows: 3 above,
    // 2 below, 1 delete; columns: 1 left, 0 right, 0 delete).
    void addRow();
    void addColumn();
    void insertFromMenu(int tag);
    void removeFromMenu(int tag);

    void applyLiveResize(bool isRow, int index, qreal size);
    void commitResize(bool isRow, int index, qreal size);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    friend class GridCellField;

    void select(int row, int column);
    void updateControls();
    void removeControls();
    void hoverAt(const QPointF &point);
    void endEditing();
    void insert(bool isRow, bool before);
    // Ends editing, then begin, the edit itself and finish, which replaces this grid.
    void structuralEdit(const std::function<void(const InlineTableCallbacks &)> &edit);
    void cellBeganEditing(GridCellField *field);
    void cellChanged(GridCellField *field);
    void focusNeighbour(GridCellField *field, bool forward);
    void showCellMenu(const QPoint &globalPos);
    [[nodiscard]] bool anyCellEditing() const;
    [[nodiscard]] const TableCellFrame *frameOf(int row, int column) const;
    void placeCell(size_t index, const QRectF &frame);

    InlineTableCallbacks m_callbacks;
    std::vector<TableCellFrame> m_geometry;
    int m_selectedRow = 1;
    int m_selectedColumn = 0;
    std::vector<GridCellField *> m_cells;
    std::vector<QWidget *> m_boxes;
    int m_columns = 1;
    bool m_resizing = false;
    qreal m_viewport;
    QList<QPointer<QWidget>> m_controls;
    QString m_shownSource;
};

} // namespace quillary
