/*
 * Lays a scroll view over the tables near the visible part of a text view, holding an editable
 * grid or a painted picture. refresh() does the placing: it walks the attribute runs in reach,
 * asks glyphOrigin() where a table is drawn, and makes, moves, replaces or drops the entry kept in
 * m_entries under the attachment's address. Edits travel the other way: the grid calls the
 * functions bundled in overlayCallbacks(), which rewrite the table's Markdown in the text storage
 * and then notify the text view. A refresh may therefore run inside a grid's own callback, so
 * overlays dropped there are hidden first and deleted later.
 */
#include "editor/EditorTableOverlays.h"

#include "editor/EditorAttachmentRenderer.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/InlineTableCanvas.h"
#include "markdown/MDColors.h"
#include "editor/MDTableAttachment.h"
#include "editor/EditorTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>

#include <numeric>

namespace quillary {

namespace {

using TextViewRef = QPointer<EditorTextView>;
using TableRef = std::shared_ptr<MDTableAttachment>;

// A picture of a whole table, drawn when shown.
class TablePictureView : public QWidget {
public:
    // The widget is rounded up to whole pixels so the last column and row are not cut: a width of
    // 822.5 becomes 823. The exact size is kept for drawing.
    TablePictureView(TableRef table, const QSizeF &size)
        : m_table(std::move(table))
        , m_size(size)
    {
        resize(int(std::ceil(size.width())), int(std::ceil(size.height())));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_table->draw(painter, m_size.width(), m_size.height());
    }

private:
    // Shared with the renderer's table, so painting still works after the renderer lets go of it.
    TableRef m_table;
    QSizeF m_size;
};

// The scroll view over a table. Its sideways scroller shows only when there is something to
// scroll, along the bottom edge of the slot: in the room the text layout leaves under such a
// table (MDTableAttachment::kScrollerRoom), below its last row.
class TableOverlayScrollArea : public QScrollArea {
public:
    // The built-in bars are switched off but the horizontal one still holds the range and
    // position; m_scroller is a second bar that mirrors it and can be placed freely.
    TableOverlayScrollArea()
        : m_scroller(new QScrollBar(Qt::Horizontal, this))
    {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroller->setObjectName(QStringLiteral("table-overlay-scroller"));
        m_scroller->setStyleSheet(QStringLiteral(
            "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }"
            "QScrollBar::handle:horizontal { background: rgba(154, 148, 133, 150); border-radius: 3px; min-width: 24px;"
            " margin: 1px 2px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; border: none; background: none; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
        m_scroller->hide();
        QScrollBar *inner = horizontalScrollBar();
        // A table 900 wide in a viewport of 822 gives a range of 0 to 78 and shows the scroller; a
        // range of 0 to 0 hides it. Raising it keeps it above the viewport, which is its sibling.
        connect(inner, &QScrollBar::rangeChanged, m_scroller, [this](int min, int max) {
            m_scroller->setRange(min, max);
            m_scroller->setPageStep(horizontalScrollBar()->pageStep());
            m_scroller->setVisible(max > min);
            m_scroller->raise();
        });
        // The two bars drive one another. This does not loop, because a bar emits valueChanged
        // only when its value really changes.
        connect(inner, &QScrollBar::valueChanged, m_scroller, &QScrollBar::setValue);
        connect(m_scroller, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // The 8 pixels match the height in the style sheet above; change both together.
        m_scroller->setGeometry(0, height() - 8, width(), 8);
    }

private:
    QScrollBar *m_scroller;
};

// The view is a guarded pointer and the handler is optional, so a late call from a grid whose view
// is gone does nothing.
void overlayTableChanged(const TextViewRef &view)
{
    if (view && view->onTableChanged) {
        view->onTableChanged();
    }
}

// Sent when a table may take up a different height or its editing ended, as opposed to
// overlayTableChanged(), which follows a rewrite of the Markdown.
void overlayLayoutChanged(const TextViewRef &view)
{
    if (view && view->onLayoutChanged) {
        view->onLayoutChanged();
    }
}

void overlayEditBegan(const TextViewRef &view)
{
    if (view && view->onTableEditBegan) {
        view->onTableEditBegan();
    }
}

// The Markdown is parsed anew from the storage on each call, so the cell is set in the table the
// text holds now and not in a copy the grid might have kept.
void overlayCellChanged(const TextViewRef &view, const TableRef &table, int row, int column, const QString &text)
{
    if (!view) {
        return;
    }
    const auto source = table->sourceMarkdown(view->storage());
    auto parsed = source ? EditableMarkdownTable::parse(*source) : std::nullopt;
    // A cell that already holds this text ends here: nothing is stored and the editor hears of no
    // change.
    if (!parsed || parsed->cell(row, column) == text) {
        return;
    }
    if (parsed->setCell(row, column, text)) {
        // Stored before the notice goes out, so a handler that reads the text finds the new table.
        table->storeSource(view->storage(), parsed->markdown());
        overlayTableChanged(view);
    }
}

// Swaps the attachment on the table's character for one built from the Markdown as it stands after
// editing. Overlays are keyed by the attachment's address, so a new object there gets a new
// overlay at the next refresh and the old entry is swept out.
void overlayFinished(const TextViewRef &view, const TableRef &table)
{
    if (!view) {
        return;
    }
    EditorTextStorage &storage = view->storage();
    const auto range = table->range(storage);
    const auto source = table->sourceMarkdown(storage);
    // When the table is no longer in the text the swap is skipped, but the refresh and the layout
    // notice below still run.
    if (range && source) {
        const auto rebuilt = MDAttachment::table(source->split(u'\n'));
        storage.modifyAttributes(range->first, range->second, [&rebuilt](MDAttributes &a) { a.attachment = rebuilt; });
    }
    view->refreshTableOverlays();
    overlayLayoutChanged(view);
}

// The table rewrites its own Markdown in the storage here; the change notice follows only when it
// reports success.
void overlayExtended(const TextViewRef &view, const TableRef &table, bool isRow, int index)
{
    if (view && table->insertRowOrColumn(view->storage(), isRow, index)) {
        overlayTableChanged(view);
    }
}

void overlayRemoved(const TextViewRef &view, const TableRef &table, bool isRow, int index)
{
    if (view && table->removeRowOrColumn(view->storage(), isRow, index)) {
        overlayTableChanged(view);
    }
}

// Works on a parsed copy and stores it at the end, so one call writes the text at most once.
void overlayResized(const TextViewRef &view, const TableRef &table, bool isRow, int index, qreal size)
{
    if (!view) {
        return;
    }
    const auto source = table->sourceMarkdown(view->storage());
    auto parsed = source ? EditableMarkdownTable::parse(*source) : std::nullopt;
    if (!parsed) {
        return;
    }
    // Every column keeps the width it has on screen, whichever one is resized.
    MDTableAttachment::freezeColumnWidths(*parsed, table->cellFrames(MDTableAttachment::kViewport));
    // The widths were frozen before this so that the new size overrides one of them. If the resize
    // is refused, the copy is dropped and the frozen widths do not reach the text either.
    if (!parsed->resize(isRow, index, size)) {
        return;
    }
    table->storeSource(view->storage(), parsed->markdown());
    overlayTableChanged(view);
}

// Shows a height while it is still being tried out: the attachment's size changes but the Markdown
// does not, so there is no table change to announce, only a layout change.
void overlayPreviewed(const TextViewRef &view, const TableRef &table, qreal height)
{
    if (!view) {
        return;
    }
    const auto range = table->range(view->storage());
    if (!range) {
        return;
    }
    table->previewHeight = height;
    table->bounds.setHeight(height);
    // No character or format changed, so the document has to be told that this range needs laying
    // out again. The second value is a length, not an end position.
    view->document()->markContentsDirty(int(range->first), int(range->second));
    view->refreshTableOverlays();
    overlayLayoutChanged(view);
}

// The callbacks hold the view through a guarded pointer and the table through a shared one: they
// may fire after the view is gone, and the table lives at least as long as the grid that holds
// them.
InlineTableCallbacks overlayCallbacks(EditorTextView *textView, const TableRef &table)
{
    const TextViewRef view(textView);
    InlineTableCallbacks callbacks;
    callbacks.begin = [view] { overlayEditBegan(view); };
    callbacks.change = [view, table](int row, int column, const QString &text) {
        overlayCellChanged(view, table, row, column, text);
    };
    callbacks.finish = [view, table] { overlayFinished(view, table); };
    callbacks.extend = [view, table](bool isRow, int index) { overlayExtended(view, table, isRow, index); };
    callbacks.remove = [view, table](bool isRow, int index) { overlayRemoved(view, table, isRow, index); };
    callbacks.resize = [view, table](bool isRow, int index, qreal size) {
        overlayResized(view, table, isRow, index, size);
    };
    callbacks.preview = [view, table](qreal height) { overlayPreviewed(view, table, height); };
    callbacks.source = [view, table]() -> std::optional<QString> {
        if (!view) {
            return std::nullopt;
        }
        return table->sourceMarkdown(view->storage());
    };
    return callbacks;
}

} // namespace

// m_textView is a plain pointer used without a check, so the view has to be there for every
// refresh. The timer is a member and its connection ends with it, so the captured this stays
// valid.
EditorTableOverlays::EditorTableOverlays(EditorTextView *textView)
    : m_textView(textView)
{
    m_forgetTimer.setSingleShot(true);
    m_forgetTimer.setInterval(1000);
    QObject::connect(&m_forgetTimer, &QTimer::timeout, textView, [this] { forgetRemovedTables(); });
}

EditorTableOverlays::~EditorTableOverlays()
{
    // The grids go while the text view and its text are still whole.
    for (auto &[key, entry] : m_entries) {
        // Deleted at once, not later. An overlay its parent has already destroyed reads as null
        // here, and deleting null does nothing.
        delete entry.overlay.data();
    }
}

// The order follows the hash map and says nothing about the order of the tables in the text.
std::vector<QScrollArea *> EditorTableOverlays::overlays() const
{
    std::vector<QScrollArea *> shown;
    for (const auto &[key, entry] : m_entries) {
        if (entry.overlay) {
            shown.push_back(entry.overlay.data());
        }
    }
    return shown;
}

QScrollArea *EditorTableOverlays::overlayFor(const MDAttachment *attachment) const
{
    const auto it = m_entries.find(attachment);
    return it == m_entries.end() ? nullptr : it->second.overlay.data();
}

// The height is needed because the object's bottom rests on the baseline: with a line at y 4, an
// ascent of 50 and a height of 48, its top lies 6 below the block's layout position. None is
// returned when the block has no line to measure.
std::optional<QPointF> EditorTableOverlays::glyphOrigin(qsizetype pos, qreal height) const
{
    QTextDocument *document = m_textView->document();
    const QTextBlock block = document->findBlock(int(pos));
    if (!block.isValid()) {
        return std::nullopt;
    }
    // The rectangle is not used; the call is made for its effect on the block's layout, whose
    // lines are read next.
    m_textView->textLayout().blockBoundingRect(block);
    const QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0) {
        return std::nullopt;
    }
    // Layout lines count from the start of their block: position 120 in a block that starts at 100
    // is 20.
    const int relative = int(pos - block.position());
    const QTextLine line = layout->lineForTextPosition(relative);
    if (!line.isValid()) {
        return std::nullopt;
    }
    // An inline object sits on the line's baseline.
    return layout->position() + QPointF(line.cursorToX(relative), line.y() + line.ascent() - height);
}

// Run on each refresh, since the view may have been moved under other parents meanwhile.
void EditorTableOverlays::watchEnclosingScrollers()
{
    // An inline editor scrolls with the page around it: tables that come into sight there
    // get their grid too.
    for (QWidget *w = m_textView->parentWidget(); w; w = w->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(w);
        if (!area) {
            continue;
        }
        for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            // A bar already in the list is connected already; connecting it again would schedule a
            // refresh twice per scroll step.
            if (std::find(m_watched.begin(), m_watched.end(), bar) == m_watched.end()) {
                m_watched.emplace_back(bar);
                QObject::connect(bar, &QScrollBar::valueChanged, m_textView, &EditorTextView::scheduleTableRefresh);
            }
        }
    }
    // Bars destroyed with their scroll area leave null pointers behind, which would otherwise pile
    // up.
    std::erase_if(m_watched, [](const QPointer<QScrollBar> &bar) { return bar.isNull(); });
}

// Returns the first position and the position just past the last block. For a view with nothing
// visible it gives 0 and -1, an empty range that refresh() recognises by the first being greater
// than the last.
std::pair<qsizetype, qsizetype> EditorTableOverlays::reachableRange(const QPointF &scroll) const
{
    // What can be seen, with a screen's height to spare above and below: a long note with many
    // tables gets grids only where the reader is.
    const QRect visible = m_textView->viewport()->visibleRegion().boundingRect();
    if (visible.isEmpty()) {
        return {0, -1};
    }
    // With 600 pixels visible at a scroll of 1000, the reach runs from 400 to 2200. A strip of
    // only 50 pixels still gets 200 to spare on either side.
    const int spare = std::max(visible.height(), 200);
    const QRectF reach = QRectF(visible).translated(scroll).adjusted(0, -spare, 0, spare);
    const QTextBlock first = m_textView->textLayout().blockAt(reach.top());
    const QTextBlock last = m_textView->textLayout().blockAt(reach.bottom());
    return {first.position(), last.position() + last.length()};
}

// Works in three steps that share the list seen: tables in reach are placed, then the one being
// typed in, and at last the entries missing from seen are removed. Leaving place() early therefore
// also means losing an existing overlay.
void EditorTableOverlays::refresh()
{
    EditorAttachmentRenderer *renderer = m_textView->renderer();
    if (!renderer) {
        return;
    }
    watchEnclosingScrollers();
    const MDAttributedString &text = m_textView->storage().text();
    const bool editable = !m_textView->isReadOnly();
    const QPointF scroll(m_textView->horizontalScrollBar()->value(), m_textView->verticalScrollBar()->value());
    const auto [reachFirst, reachLast] = reachableRange(scroll);
    std::vector<const MDAttachment *> seen;
    const auto place = [&](qsizetype i) {
        const std::shared_ptr<const MDAttachment> &key = text.runAttributes(i).attachment;
        const TableRef table = renderer->tableAttachment(key);
        // Columns of 300, 300 and 200 add up to 800 and keep the picture in the text; at 900 in
        // total the table gets a scrollable overlay.
        if (!editable) {
            const std::vector<qreal> &natural = table->naturalWidths();
            if (std::accumulate(natural.begin(), natural.end(), 0.0) <= kReadOnlyThreshold) {
                return;
            }
        }
        const auto origin = glyphOrigin(text.runStart(i), table->bounds.height());
        if (!origin) {
            return;
        }
        // Taking off the scroll turns document coordinates into those of the viewport. The
        // rectangle is rounded outwards, so no fraction of the table is left uncovered.
        const QRect frame = QRectF(*origin - scroll, table->bounds).toAlignedRect();
        seen.push_back(key.get());
        Entry &entry = m_entries[key.get()];
        // Undo and redo bring back the same table object with other cells: its grid shows
        // what the note holds, never what it held before. The Markdown is read off this run:
        // looking the table up again would walk the whole text per grid on every keystroke.
        if (const auto *grid = entry.overlay ? dynamic_cast<const InlineTableCanvas *>(entry.overlay->widget()) : nullptr;
            grid && grid->shownSource() != text.runAttributes(i).imageMarkdown.value_or(QString())) {
            // The pointer is cleared so that the next step builds a new grid in the same pass,
            // while the old one is hidden at once and not seen beside it.
            entry.overlay->hide();
            entry.overlay->deleteLater();
            entry.overlay = nullptr;
        }
        if (!entry.overlay) {
            // The entry shares ownership of the attachment. While it exists, no other attachment
            // can be created at the address that serves as its key.
            entry.key = key;
            entry.overlay = makeOverlay(table);
        }
        // A new overlay has no parent yet. Setting a parent hides a widget, so it has to be shown
        // afterwards.
        if (entry.overlay->parentWidget() != m_textView->viewport()) {
            entry.overlay->setParent(m_textView->viewport());
            entry.overlay->show();
        }
        if (entry.overlay->geometry() != frame) {
            entry.overlay->setGeometry(frame);
        }
    };
    const auto isTable = [&text](qsizetype i) {
        const std::shared_ptr<const MDAttachment> &key = text.runAttributes(i).attachment;
        return key && key->kind == MDAttachment::Kind::table;
    };

    // Only the runs near the visible part are looked at: a long note has many thousands.
    if (reachFirst <= reachLast && text.length() > 0) {
        // An empty last paragraph starts at the text's length, one past the last character, hence
        // the clamp. The run found may begin before the reach; the test inside the loop passes
        // over it.
        for (qsizetype i = text.runIndexAt(std::clamp<qsizetype>(reachFirst, 0, text.length() - 1));
             i < text.runCount() && text.runStart(i) <= reachLast; ++i) {
            if (text.runStart(i) >= reachFirst && isTable(i)) {
                place(i);
            }
        }
    }
    // A grid being typed in stays, wherever the note has scrolled.
    QWidget *focused = QApplication::focusWidget();
    const MDAttachment *typedIn = nullptr;
    for (const auto &[attachment, entry] : m_entries) {
        if (entry.overlay && focused && entry.overlay->isAncestorOf(focused)
            && std::find(seen.begin(), seen.end(), attachment) == seen.end()) {
            typedIn = attachment;
            break;
        }
    }
    // This table lies outside the reach, so the whole text is searched, but just while such a grid
    // has the focus. If the text no longer holds the attachment, nothing is placed and the sweep
    // below takes the grid away.
    for (qsizetype i = 0; typedIn && i < text.runCount(); ++i) {
        if (text.runAttributes(i).attachment.get() == typedIn) {
            place(i);
            break;
        }
    }
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (std::find(seen.begin(), seen.end(), it->first) == seen.end()) {
            if (it->second.overlay) {
                // The grid inside may be the one whose callback got us here.
                it->second.overlay->hide();
                it->second.overlay->deleteLater();
            }
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    // The companions of tables gone from the text are let go within a second, not on every
    // refresh: finding them means walking the whole text.
    if (!m_forgetTimer.isActive()) {
        // A timer that is already running is left alone; restarting it would put the walk off for
        // as long as someone keeps typing.
        m_forgetTimer.start();
    }
}

void EditorTableOverlays::forgetRemovedTables()
{
    EditorAttachmentRenderer *renderer = m_textView->renderer();
    if (!renderer) {
        return;
    }
    // The addresses collected below stay valid through the call because the text holds the
    // attachments.
    const MDAttributedString &text = m_textView->storage().text();
    std::vector<const MDAttachment *> present;
    for (qsizetype i = 0; i < text.runCount(); ++i) {
        const std::shared_ptr<const MDAttachment> &key = text.runAttributes(i).attachment;
        if (key && key->kind == MDAttachment::Kind::table) {
            present.push_back(key.get());
        }
    }
    renderer->forgetTablesExcept(std::move(present));
}

// The overlay is returned without a parent; refresh() hands it to the viewport, which then owns
// it.
QScrollArea *EditorTableOverlays::makeOverlay(const std::shared_ptr<MDTableAttachment> &attachment)
{
    auto *overlay = new TableOverlayScrollArea;
    overlay->setObjectName(QStringLiteral("table-overlay"));
    overlay->setFrameShape(QFrame::NoFrame);
    // The widget keeps its own size, so a table wider than its slot overflows and gives the
    // scroller a range.
    overlay->setWidgetResizable(false);
    overlay->setAutoFillBackground(true);
    QPalette page = overlay->palette();
    page.setColor(QPalette::Window, mdstyle::kPage);
    page.setColor(QPalette::Base, mdstyle::kPage);
    overlay->setPalette(page);
    overlay->viewport()->setAutoFillBackground(true);
    overlay->viewport()->setPalette(page);

    const bool editable = !m_textView->isReadOnly();
    // A read-only view leaves this empty and so falls through to the picture, as does a table
    // whose Markdown does not parse as an editable one.
    const auto source = editable ? attachment->sourceMarkdown(m_textView->storage()) : std::nullopt;
    if (source && EditableMarkdownTable::parse(*source)) {
        overlay->setWidget(
            new InlineTableCanvas(attachment, overlayCallbacks(m_textView, attachment), MDTableAttachment::kViewport));
        return overlay;
    }
    // A table that fits still shows its picture here: an empty overlay would hide it.
    const QSizeF size = attachment->overflowSize(MDTableAttachment::kViewport).value_or(attachment->bounds);
    overlay->setWidget(new TablePictureView(attachment, size));
    return overlay;
}

} // namespace quillary
