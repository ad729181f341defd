/*
 * Shows a Markdown table as a grid of live text fields and turns what the user does there into
 * calls on the owner's callbacks. The constructor makes one box and one field per cell frame;
 * m_cells, m_boxes and m_geometry share that order, so an index means the same cell in all three.
 * Typing runs from a field through cellBeganEditing and cellChanged to the change callback.
 * Hovering, clicks and focus move the selection, which decides where the option buttons and resize
 * handles stand. Inserts, removals and finished resizes pass through structuralEdit, between begin
 * and finish.
 */
#include "editor/InlineTableCanvas.h"

#include "editor/GridResizeHandle.h"
#include "markdown/MDColors.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownTextDocumentBridge.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>

namespace quillary {

namespace {

constexpr qreal kGridFieldInsetX = 12;
constexpr qreal kGridFieldInsetY = 8;

// Widget geometry is whole pixels; edges are rounded so neighbouring cells still meet.
QRect gridPixelRect(const QRectF &r)
{
    // The far edge is rounded, not the width: cells from 0 to 10.4 and from 10.4 to 20.8 become 0
    // to 10 and 10 to 21, while a rounded width of 10 would end the second at 20. A rectangle
    // turned inside out gets size 0, not a negative one.
    const int left = int(std::round(r.left()));
    const int top = int(std::round(r.top()));
    return {left, top, std::max(int(std::round(r.right())) - left, 0), std::max(int(std::round(r.bottom())) - top, 0)};
}

// Pulls each side in by half a pixel. A cell from 0 to 100 becomes 0.5 to 99.5, which
// gridPixelRect rounds to 1 to 100: a box 99 pixels wide, with the next one starting at 101.
QRectF boxFrame(const QRectF &cell)
{
    return cell.adjusted(0.5, 0.5, -0.5, -0.5);
}

// One cell's border box, in the header colour or the page colour.
class GridCellBox : public QWidget {
public:
    GridCellBox(const QColor &background, QWidget *parent)
        : QWidget(parent)
        , m_background(background)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_background);
        painter.setPen(QPen(mdstyle::kHairline, 0.5));
        painter.setBrush(Qt::NoBrush);
        // A pen 0.5 wide reaches 0.25 to each side of its path, so the path is moved in by that
        // much; on the bare edge, half the line would be clipped.
        painter.drawRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
    }

private:
    QColor m_background;
};

} // namespace

// One cell's editable field. Its first change after it takes the keyboard begins an edit;
// Tab and Shift+Tab walk the cells in reading order; Return ends editing and Alt+Return
// breaks the line.
class GridCellField : public QTextEdit {
public:
    GridCellField(InlineTableCanvas *canvas, int row, int column)
        : QTextEdit(canvas)
        , m_canvas(canvas)
        , row(row)
        , column(column)
    {
    }

    // Called after the first load, so that filling a cell isn't taken for typing; m_loading does
    // the same for a later load. Until focus is lost, the first change calls cellBeganEditing
    // once, and each change calls cellChanged.
    void startReporting()
    {
        connect(document(), &QTextDocument::contentsChanged, this, [this] {
            if (m_loading || !m_canvas) {
                return;
            }
            if (!m_editing) {
                m_editing = true;
                m_canvas->cellBeganEditing(this);
            }
            if (m_canvas) {
                m_canvas->cellChanged(this);
            }
        });
    }

    void load(const MDAttributedString &text, bool header)
    {
        m_loading = true;
        MarkdownTextDocumentBridge::load(text, document());
        // The header's bold is the row's look, not a mark of the text: only the drawn weight
        // changes, so the text written back keeps exactly the marks it had.
        QTextCharFormat typing = text.isEmpty() ? QTextCharFormat() : currentCharFormat();
        if (header) {
            QTextCursor all(document());
            all.select(QTextCursor::Document);
            QTextCharFormat weight;
            weight.setFontWeight(QFont::Bold);
            all.mergeCharFormat(weight);
            typing.setFontWeight(QFont::Bold);
        }
        // An empty document has no character to carry the weight, so it is set for the next one
        // typed. Without this, text typed into an empty header cell would not come out bold.
        if (text.isEmpty()) {
            setCurrentCharFormat(typing);
        }
        m_loading = false;
    }

    [[nodiscard]] bool isEditing() const { return m_editing; }

    QPointer<InlineTableCanvas> m_canvas;
    const int row;
    const int column;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (m_canvas) {
            m_canvas->select(row, column);
        }
        QTextEdit::mousePressEvent(event);
    }

    // Focus also arrives without a click, as from focusNeighbour, so the selection is moved here
    // as well as on a press.
    void focusInEvent(QFocusEvent *event) override
    {
        QTextEdit::focusInEvent(event);
        if (m_canvas) {
            m_canvas->select(row, column);
        }
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        // The next change after focus comes back counts as a new edit, and so calls the begin
        // callback again.
        m_editing = false;
        QTextEdit::focusOutEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift held; both go backwards.
        // With Ctrl or Alt held, the key is left to QTextEdit.
        if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
            && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            if (m_canvas) {
                m_canvas->focusNeighbour(this, event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
            }
            event->accept();
            return;
        }
        // Plain Return has nothing to save, since each change was already reported when it was
        // made. Giving up focus is enough: focusOutEvent then ends the edit.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (event->modifiers() & Qt::AltModifier) {
                textCursor().insertText(QStringLiteral("\n"));
            } else {
                clearFocus();
            }
            event->accept();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }

    bool focusNextPrevChild(bool) override
    {
        // Tab is handled above; the field never hands the keyboard on by itself.
        return false;
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (m_canvas) {
            m_canvas->showCellMenu(event->globalPos());
        }
        event->accept();
    }

    void insertFromMimeData(const QMimeData *source) override
    {
        // Styled text from elsewhere never brings its fonts or colours into a cell.
        if (source && source->hasText()) {
            // The inserted text takes the format at the cursor. A source without text inserts
            // nothing.
            textCursor().insertText(source->text());
        }
    }

private:
    bool m_loading = false;
    bool m_editing = false;
};

const QColor &InlineTableCanvas::headerColor()
{
    static const QColor color = QColor::fromRgbF(0.15f, 0.15f, 0.15f, 1.0f);
    return color;
}

InlineTableCanvas::InlineTableCanvas(const std::shared_ptr<MDTableAttachment> &attachment,
                                     InlineTableCallbacks callbacks, qreal viewport, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_viewport(viewport)
{
    m_geometry = attachment->cellFrames(viewport);
    // Without a source, or with one that doesn't parse as a table, the cells are still built from
    // the attachment's frames, but they start empty and m_columns falls back to 1.
    const std::optional<QString> source = m_callbacks.source ? m_callbacks.source() : std::nullopt;
    const auto table = source ? EditableMarkdownTable::parse(*source) : std::nullopt;
    m_shownSource = source.value_or(QString());
    m_columns = table ? table->columnCount : 1;
    const qreal width = attachment->tableWidth(viewport);
    const qreal height = attachment->previewHeight.value_or(attachment->tableHeight(viewport));
    // Rounded up, so that a fraction of a pixel doesn't cut off the last column or row.
    resize(int(std::ceil(width)), int(std::ceil(height)));
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, mdstyle::kPage);
    setPalette(page);
    setMouseTracking(true);

    const QFont cellFont = satoshiFont(13, MDFontWeight::regular).toQFont();
    GridCellField *previous = nullptr;
    for (const TableCellFrame &frame : m_geometry) {
        const bool header = frame.row == 0;
        const QColor &background = header ? headerColor() : mdstyle::kPage;
        auto *box = new GridCellBox(background, this);
        // Boxes and field viewports cover the canvas and would get the mouse moves in its place.
        // With tracking on, they receive moves without a pressed button, and the event filter
        // passes these to hoverAt.
        box->setMouseTracking(true);
        box->installEventFilter(this);
        auto *field = new GridCellField(this, frame.row, frame.column);
        // From here on the field's geometry is relative to its box, which is why placeCell starts
        // the field's rectangle at 0, 0. The field still reports to the canvas through m_canvas.
        field->setParent(box);
        field->setFrameShape(QFrame::NoFrame);
        field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        field->setLineWrapMode(QTextEdit::WidgetWidth);
        field->setAcceptRichText(false);
        field->setUndoRedoEnabled(true);
        field->document()->setDocumentMargin(0);
        field->document()->setDefaultFont(cellFont);
        QPalette p = field->palette();
        p.setColor(QPalette::Base, background);
        p.setColor(QPalette::Text, mdstyle::kInk);
        field->setPalette(p);
        field->viewport()->setMouseTracking(true);
        field->viewport()->installEventFilter(this);
        field->installEventFilter(this);
        field->setAccessibleName(QStringLiteral("Row %1, column %2").arg(frame.row + 1).arg(frame.column + 1));
        // Numbers the cells row by row: with 3 columns, row 2 and column 1 give 7.
        field->setProperty("tag", frame.row * m_columns + frame.column);

        // The raw cell is read through the cell codec, so that what is written back after an
        // edit keeps its escapes, line breaks and marks.
        const QString raw = table ? table->cell(frame.row, frame.column).value_or(QString()) : QString();
        MDAttributedString text = MarkdownDocument::tableCellToAttributed(raw);
        text.modifyAttributes(0, text.length(), [](MDAttributes &a) { a.paragraphStyle.reset(); });
        MarkdownDocument::tableCellFont(text, 0, text.length(), false);
        field->load(text, header);
        field->startReporting();
        if (previous) {
            QWidget::setTabOrder(previous, field);
        }
        previous = field;
        m_cells.push_back(field);
        m_boxes.push_back(box);
        placeCell(m_cells.size() - 1, frame.frame);
    }
}

InlineTableCanvas::~InlineTableCanvas() = default;

// For a cell 100 wide and 40 high at 0, 0 the box is 99 by 39. The field runs from 12 to 88 across
// and from 8 to 32 down, so it is 76 by 24: the cell's size less both insets. An index without a
// cell is ignored.
void InlineTableCanvas::placeCell(size_t index, const QRectF &frame)
{
    if (index >= m_cells.size()) {
        return;
    }
    const QRect box = gridPixelRect(boxFrame(frame));
    m_boxes[index]->setGeometry(box);
    // The field gets back the pixel the box's border took on its right and bottom: a column and
    // a row are measured to hold their text exactly, which would otherwise wrap or scroll in it.
    m_cells[index]->setGeometry(gridPixelRect(QRectF(0, 0, box.width(), box.height())
                                                  .adjusted(kGridFieldInsetX, kGridFieldInsetY, -kGridFieldInsetX + 1,
                                                            -kGridFieldInsetY + 1)));
}

QTextEdit *InlineTableCanvas::cellField(int row, int column) const
{
    for (GridCellField *field : m_cells) {
        if (field->row == row && field->column == column) {
            return field;
        }
    }
    return nullptr;
}

QList<QWidget *> InlineTableCanvas::controls() const
{
    QList<QWidget *> shown;
    for (const QPointer<QWidget> &control : m_controls) {
        if (control) {
            shown << control.data();
        }
    }
    return shown;
}

const TableCellFrame *InlineTableCanvas::frameOf(int row, int column) const
{
    for (const TableCellFrame &frame : m_geometry) {
        if (frame.row == row && frame.column == column) {
            return &frame;
        }
    }
    return nullptr;
}

// During a resize the selection still moves but the controls stay as they are. The dragged handle
// holds its own index, so the drag keeps its row or column.
void InlineTableCanvas::select(int row, int column)
{
    m_selectedRow = row;
    m_selectedColumn = column;
    updateControls();
}

// Hiding takes effect at once, while deleteLater waits for the event loop; without it the old
// controls would stay visible beside the new ones until then.
void InlineTableCanvas::removeControls()
{
    for (const QPointer<QWidget> &control : std::as_const(m_controls)) {
        if (control) {
            // A control may be the one whose event is being handled.
            control->hide();
            control->deleteLater();
        }
    }
    m_controls.clear();
}

// Rebuilds both pairs of controls for the selected row and column. It must do nothing during a
// resize, because it would delete the handle being dragged.
void InlineTableCanvas::updateControls()
{
    if (m_resizing) {
        return;
    }
    removeControls();
    QPointer<InlineTableCanvas> self(this);
    for (const bool isRow : {true, false}) {
        // Row controls stand on the row's first cell and column controls on the column's header
        // cell, whichever cell is selected. When there is no such frame, that pair is left out.
        const TableCellFrame *anchor = isRow ? frameOf(m_selectedRow, 0) : frameOf(0, m_selectedColumn);
        if (!anchor) {
            continue;
        }
        const QRectF a = anchor->frame;
        auto *button = new QToolButton(this);
        button->setText(QStringLiteral("\u22EF"));
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setStyleSheet(QStringLiteral("QToolButton { color: #FFF8E3; border: none; background: transparent; }"
                                             "QToolButton::menu-indicator { image: none; width: 0; }"));
        // With the anchor's right edge at 200 the button covers 156 to 180, which keeps it clear
        // of the column handle at 190 to 210.
        button->setGeometry(gridPixelRect(QRectF(a.right() - 44, a.top() + 2, 24, 22)));
        button->setAccessibleName(isRow ? QStringLiteral("Row options") : QStringLiteral("Column options"));
        auto *menu = new QMenu(button);
        const auto addItem = [&](const QString &title, int tag, bool removes) {
            menu->addAction(title, this, [self, tag, removes] {
                if (!self) {
                    return;
                }
                if (removes) {
                    self->removeFromMenu(tag);
                } else {
                    self->insertFromMenu(tag);
                }
            });
        };
        if (isRow) {
            addItem(QStringLiteral("Insert row above"), 3, false);
            addItem(QStringLiteral("Insert row below"), 2, false);
            menu->addSeparator();
            addItem(QStringLiteral("Delete row"), 1, true);
        } else {
            addItem(QStringLiteral("Insert column left"), 1, false);
            addItem(QStringLiteral("Insert column right"), 0, false);
            menu->addSeparator();
            addItem(QStringLiteral("Delete column"), 0, true);
        }
        button->setMenu(menu);
        // A child added to a widget already on screen stays hidden until it is shown, unlike the
        // cells, which are made before the canvas appears.
        button->show();
        m_controls << button;

        const int index = isRow ? m_selectedRow : m_selectedColumn;
        // The size when the controls were built, kept by value. The handle reports the total
        // distance, so a row 40 high dragged down by 12 asks for 52 on that move, whatever earlier
        // moves asked for.
        const qreal start = isRow ? a.height() : a.width();
        auto *handle = new GridResizeHandle(
            isRow,
            [self, isRow, index, start](qreal d) {
                if (self) self->applyLiveResize(isRow, index, start + d);
            },
            [self, isRow, index, start](qreal d) {
                if (self) self->commitResize(isRow, index, start + d);
            },
            this);
        // The handle straddles the border it moves: for a row ending at 40 it covers 30 to 50.
        handle->setGeometry(gridPixelRect(isRow ? QRectF(a.left() + 2, a.bottom() - 10, 28, 20)
                                                : QRectF(a.right() - 10, a.top() + 2, 20, 28)));
        handle->show();
        m_controls << handle;
    }
}

// Goes by keyboard focus, not by the field's own editing flag, so a cell that has focus but hasn't
// been changed counts too.
bool InlineTableCanvas::anyCellEditing() const
{
    return std::any_of(m_cells.begin(), m_cells.end(), [](GridCellField *f) { return f->hasFocus(); });
}

// Selects the cell under a point given in canvas coordinates. Hovering is ignored during a resize
// and while the window isn't active.
void InlineTableCanvas::hoverAt(const QPointF &point)
{
    if (m_resizing || !window()->isActiveWindow()) {
        return;
    }
    // Controls reach into neighbouring cells. Without this check, moving onto the lower half of a
    // row handle would select the next row and take the handle away before it could be pressed.
    for (const QPointer<QWidget> &control : std::as_const(m_controls)) {
        if (control && control->geometry().contains(point.toPoint())) {
            return;
        }
    }
    for (const TableCellFrame &frame : m_geometry) {
        if (frame.frame.contains(point)) {
            // Staying in the same cell must not rebuild the controls at each move. They are
            // rebuilt if none are left, as after the pointer has gone out and come back to the
            // same cell.
            if (frame.row == m_selectedRow && frame.column == m_selectedColumn && !m_controls.isEmpty()) {
                return;
            }
            select(frame.row, frame.column);
            return;
        }
    }
}

// Watches the boxes, the fields and their viewports. Moves are only observed and go on to their
// widget; a context menu request on a box, in the margin around its field, is answered here and
// stopped, since GridCellField handles only its own.
bool InlineTableCanvas::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove) {
        auto *widget = static_cast<QWidget *>(watched);
        hoverAt(widget->mapTo(this, static_cast<QMouseEvent *>(event)->position()));
    } else if (event->type() == QEvent::ContextMenu
               && std::find(m_boxes.begin(), m_boxes.end(), watched) != m_boxes.end()) {
        showCellMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void InlineTableCanvas::mouseMoveEvent(QMouseEvent *event)
{
    hoverAt(event->position());
    QWidget::mouseMoveEvent(event);
}

// The controls stay while a cell has focus, so the pointer can leave the grid during typing
// without losing them. The selection is kept in either case.
void InlineTableCanvas::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_resizing || anyCellEditing()) {
        return;
    }
    removeControls();
}

// The position only places the menu. Both items act on the current selection, next to the selected
// row or column.
void InlineTableCanvas::showCellMenu(const QPoint &globalPos)
{
    QMenu menu(this);
    QPointer<InlineTableCanvas> self(this);
    menu.addAction(QStringLiteral("Insert row below"), this, [self] {
        if (self) self->addRow();
    });
    menu.addAction(QStringLiteral("Insert column right"), this, [self] {
        if (self) self->addColumn();
    });
    menu.exec(globalPos);
}

// Takes focus away only when the canvas or something in it has it, so a field elsewhere in the
// window isn't disturbed. The cell's focusOutEvent then closes its edit.
void InlineTableCanvas::endEditing()
{
    QWidget *focused = QApplication::focusWidget();
    if (focused && (focused == this || isAncestorOf(focused))) {
        focused->clearFocus();
    }
}

// The frame for changes to the table's shape: end the cell edit, begin, edit, finish. A caller
// must work out its index beforehand and do its work on the canvas inside edit, since nothing may
// touch the canvas after finish.
void InlineTableCanvas::structuralEdit(const std::function<void(const InlineTableCallbacks &)> &edit)
{
    endEditing();
    // finish replaces this grid; the callbacks are copied so they outlive it.
    const InlineTableCallbacks callbacks = m_callbacks;
    if (callbacks.begin) {
        callbacks.begin();
    }
    edit(callbacks);
    if (callbacks.finish) {
        callbacks.finish();
    }
}

// The index is the place the new row or column will take: below row 2 is 3, left of column 2 is 2.
// Rows start at 1, so "above" on the header row also gives 1 and the header stays first.
void InlineTableCanvas::insert(bool isRow, bool before)
{
    const int index = isRow ? std::max(m_selectedRow + (before ? 0 : 1), 1) : m_selectedColumn + (before ? 0 : 1);
    structuralEdit([isRow, index](const InlineTableCallbacks &callbacks) {
        if (callbacks.extend) {
            callbacks.extend(isRow, index);
        }
    });
}

void InlineTableCanvas::addRow()
{
    insert(true, false);
}

void InlineTableCanvas::addColumn()
{
    insert(false, false);
}

// Tags above 1 mean a row and odd tags mean before: 3 is row above, 2 row below, 1 column left, 0
// column right.
void InlineTableCanvas::insertFromMenu(int tag)
{
    insert(tag > 1, tag % 2 == 1);
}

// These tags are separate from the insert tags: here 1 is the row and 0 the column.
void InlineTableCanvas::removeFromMenu(int tag)
{
    const bool isRow = tag == 1;
    const int index = isRow ? m_selectedRow : m_selectedColumn;
    structuralEdit([isRow, index](const InlineTableCallbacks &callbacks) {
        if (callbacks.remove) {
            callbacks.remove(isRow, index);
        }
    });
}

// Moves the controls to the cell being typed in, as the pointer may have selected another one
// since it got focus. The begin callback comes before the first cellChanged of the edit.
void InlineTableCanvas::cellBeganEditing(GridCellField *field)
{
    m_selectedRow = field->row;
    m_selectedColumn = field->column;
    updateControls();
    if (m_callbacks.begin) {
        m_callbacks.begin();
    }
}

// Runs at every change of a cell and passes on its whole text as Markdown. The stored cell is
// looked up afresh each time, because the previous change has already replaced it; if the table
// can't be read, previous stays empty.
void InlineTableCanvas::cellChanged(GridCellField *field)
{
    if (!m_callbacks.change) {
        return;
    }
    // Text that reads as the stored cell is written back exactly as stored.
    QString previous;
    if (const auto source = m_callbacks.source ? m_callbacks.source() : std::nullopt) {
        if (const auto table = EditableMarkdownTable::parse(*source)) {
            previous = table->cell(field->row, field->column).value_or(QString());
        }
    }
    const MDAttributedString text = MarkdownTextDocumentBridge::read(field->document());
    m_callbacks.change(field->row, field->column, MarkdownDocument::tableCellMarkdown(text, previous));
    // Read back from the owner rather than worked out here, so m_shownSource matches what the
    // change callback really stored.
    m_shownSource = m_callbacks.source ? m_callbacks.source().value_or(QString()) : QString();
}

// Steps through m_cells in the order they were built. Past either end nothing happens, so Tab in
// the last cell keeps the focus there. The new cell's text is selected, and typing replaces it.
void InlineTableCanvas::focusNeighbour(GridCellField *field, bool forward)
{
    const auto it = std::find(m_cells.begin(), m_cells.end(), field);
    if (it == m_cells.end()) {
        return;
    }
    const auto index = std::distance(m_cells.begin(), it) + (forward ? 1 : -1);
    if (index < 0 || index >= std::ssize(m_cells)) {
        return;
    }
    GridCellField *next = m_cells[size_t(index)];
    next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    next->selectAll();
}

// Shows the size a drag has reached, without storing it: a fresh parse of the source is resized,
// laid out and used to place the existing cells. Only the height goes out, through the preview
// callback.
void InlineTableCanvas::applyLiveResize(bool isRow, int index, qreal size)
{
    // Set first, and it stays set until commitResize. It holds off updateControls, hoverAt and
    // leaveEvent, each of which could otherwise remove the handle in use.
    m_resizing = true;
    const std::optional<QString> source = m_callbacks.source ? m_callbacks.source() : std::nullopt;
    auto table = source ? EditableMarkdownTable::parse(*source) : std::nullopt;
    if (!table) {
        return;
    }
    // This must come before m_geometry is replaced below, since it reads the column frames now on
    // screen.
    MDTableAttachment::freezeColumnWidths(*table, m_geometry);
    if (!table->resize(isRow, index, size)) {
        return;
    }
    const MDTableAttachment preview(table->markdown().split(u'\n'));
    m_geometry = preview.cellFrames(m_viewport);
    const qreal height = preview.tableHeight(m_viewport);
    resize(int(std::ceil(preview.tableWidth(m_viewport))), int(std::ceil(height)));
    // The cells are moved, not rebuilt, so their text, focus and undo history outlast the drag.
    for (size_t i = 0; i < m_geometry.size(); ++i) {
        placeCell(i, m_geometry[i].frame);
    }
    updateGeometry();
    if (m_callbacks.preview) {
        m_callbacks.preview(height);
    }
}

// Hands the final size to the owner, which stores it; the layout shown during the drag isn't used
// for that.
void InlineTableCanvas::commitResize(bool isRow, int index, qreal size)
{
    structuralEdit([this, isRow, index, size](const InlineTableCallbacks &callbacks) {
        if (callbacks.resize) {
            callbacks.resize(isRow, index, size);
        }
        // Cleared inside the edit, before finish replaces the canvas. The resize callback must
        // therefore leave this canvas alive.
        m_resizing = false;
    });
}

} // namespace quillary
