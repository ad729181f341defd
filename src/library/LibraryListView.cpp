/*
 * Paints the library rows directly in a scroll area and turns mouse input into selection, menus
 * and item actions. Changes in the list model mark the layout dirty; relayout then sums the row
 * heights into m_offsets, either in one queued pass or sooner when something asks for geometry.
 * Painting, hit testing, the sticky header and the paging report all read those offsets. rowHeight
 * and the paint methods work out the same fonts, paddings and line counts separately, so a change
 * to one needs the matching change in the other. Item texts are measured once per row key and
 * shaped when first painted.
 */
#include "library/LibraryListView.h"

#include "app/model/AppModel.h"
#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"
#include "library/LibraryListModel.h"
#include "library/LibraryRowText.h"
#include "platform/Clock.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace quillary {

namespace {

// The row's menu and dialog start these and forget them: the model owns what follows.
QCoro::Task<void> libraryRowTogglePin(QPointer<AppModel> model, LibraryItem item, bool pinned)
{
    // The pointer is checked once, before the action starts; nothing here touches the model after
    // the await.
    if (model) {
        co_await model->actions().togglePin(std::move(item), pinned);
    }
}

// With permanent false this is the menu's Move to Trash, with true the confirmed Delete Forever.
QCoro::Task<void> libraryRowDelete(QPointer<AppModel> model, LibraryItem item, bool permanent)
{
    if (model) {
        co_await model->actions().deleteItem(std::move(item), permanent);
    }
}

QCoro::Task<void> libraryRowRestore(QPointer<AppModel> model, LibraryItem item)
{
    if (model) {
        // The outcome is the Trash record's notice; the row shows nothing of its own.
        QCoro::Task<ItemTrash::RestoreOutcome> restoring = model->actions().restoreItem(std::move(item));
        co_await std::move(restoring);
    }
}

QFont libraryTitleFont() { return Theme::displayFont(16, MDFontWeight::medium); }
QFont libraryExcerptFont() { return Theme::displayFont(12.5, MDFontWeight::light); }
QFont libraryMetaFont()
{
    QFont font = Theme::textFont(11);
    font.setCapitalization(QFont::AllUppercase);
    // Adds 0.12 times the size of 11, so 1.32 pixels, to the spacing of the letters.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.12 * 11);
    return font;
}
constexpr int kLibraryExcerptExtraSpacing = 4;
constexpr int kLibraryLineSpacing = 5;
constexpr int kLibraryDotRoom = 14;

QStaticText libraryShaped(const QString &text, const QFont &font)
{
    QStaticText shaped(text);
    // Without this, a title that looks like markup could be laid out as rich text.
    shaped.setTextFormat(Qt::PlainText);
    shaped.setPerformanceHint(QStaticText::AggressiveCaching);
    // Laid out now for this font. The painter has to carry the same font when the text is drawn,
    // or Qt lays it out again.
    shaped.prepare(QTransform(), font);
    return shaped;
}

// Up to two lines of wrapped text for the width, the second elided; shaped again only when the
// width changed.
template <typename Lines>
void libraryShapeLines(Lines &lines, const QString &text, qreal advance, const QFont &font, int width)
{
    // The width alone decides, because the lines belong to one ItemMeasure: when an item's texts
    // change, measure() puts a new one in its place, whose lines are still unshaped.
    if (lines.width == width) {
        return;
    }
    lines.width = width;
    // The same comparison as in rowHeight, so the lines drawn match the height reserved. An
    // advance of 250 in a width of 200 takes two lines.
    lines.two = advance > width;
    if (!lines.two) {
        lines.first = libraryShaped(text, font);
        lines.second = QStaticText();
        return;
    }
    QTextLayout layout(text, font);
    // A word longer than the line is broken where the line ends, as a wrapped label breaks it,
    // never drawn past the row's edge.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Just the first line is laid out, to find where the text breaks. Everything after the break
    // goes into the second line, cut with an ellipsis if it is too long.
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    layout.endLayout();
    const int cut = first.textLength();
    // Trimmed, so that the space at the break neither ends the first line nor indents the second.
    lines.first = libraryShaped(text.left(cut).trimmed(), font);
    lines.second = libraryShaped(QFontMetricsF(font).elidedText(text.mid(cut).trimmed(), Qt::ElideRight, width), font);
}

// Draws the lines, each centred in its line height like a one-line drawText; returns the lines used.
template <typename Lines>
int libraryDrawLines(QPainter &painter, const Lines &lines, int left, int top, int lineHeight)
{
    // Measured with the painter's current font, which callers set beforehand. A line height of 22
    // with a font height of 18 moves the text down by 2.
    const qreal offset = (lineHeight - QFontMetricsF(painter.font()).height()) / 2.0;
    painter.drawStaticText(QPointF(left, top + offset), lines.first);
    if (lines.two) {
        painter.drawStaticText(QPointF(left, top + lineHeight + offset), lines.second);
    }
    return lines.two ? 2 : 1;
}

template <typename Text>
void libraryDrawText(QPainter &painter, const Text &text, int left, int top, int lineHeight)
{
    painter.drawStaticText(QPointF(left, top + (lineHeight - QFontMetricsF(painter.font()).height()) / 2.0), text.shaped);
}

// A one-line text, shaped again only when it or the width it is elided to changed.
template <typename Text>
const Text &libraryShapeText(Text &slot, const QString &text, const QFont &font, int width = -1)
{
    // The font is not compared, so a slot has to be used with one font throughout.
    if (slot.text == text && slot.width == width) {
        return slot;
    }
    slot.text = text;
    slot.width = width;
    const QFontMetricsF metrics(font);
    // A negative width means the text is not elided.
    slot.shaped = libraryShaped(width < 0 ? text : metrics.elidedText(text, Qt::ElideRight, width), font);
    // The advance is that of the full text, even when an elided one was shaped.
    slot.advance = metrics.horizontalAdvance(text);
    return slot;
}

int libraryWrappedHeight(const QFont &font, const QString &text, int width)
{
    // The rectangle is far taller than a text here should need, so the width alone shapes the
    // result. The width is at least 1 even in a view that has none yet.
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, text).height();
}

} // namespace

LibraryListModel *LibraryListView::rows() const
{
    return m_rows;
}

LibraryListView::LibraryListView(LibraryListModel *rows, AppModel *model, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_rows(rows)
    , m_model(model)
{
    setObjectName(QStringLiteral("LibraryListView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Hover has to follow the mouse without a pressed button.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    m_spinner.setInterval(80);
    // Twelve steps of 80 ms make one turn of the spinner in 960 ms.
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerPhase = (m_spinnerPhase + 1) % 12;
        viewport()->update();
    });
    // A single change of the list can send removal, insertion and data signals in a row;
    // scheduleRelayout folds them into one queued pass.
    const auto changed = [this] { scheduleRelayout(); };
    connect(rows, &QAbstractItemModel::rowsInserted, this, changed);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(rows, &QAbstractItemModel::modelReset, this, changed);
    connect(rows, &QAbstractItemModel::dataChanged, this, changed);
    if (model) {
        // The selection is the model's; a change of it only repaints.
        connect(&model->library(), &LibraryModel::selectionChanged, viewport(), qOverload<>(&QWidget::update));
        connect(&model->library(), &LibraryModel::sortChanged, this, &LibraryListView::followListIdentity);
        connect(&model->library(), &LibraryModel::scopeChanged, this, &LibraryListView::followListIdentity);
        connect(&model->library(), &LibraryModel::queryChanged, this, &LibraryListView::followListIdentity);
        // Records the list shown at the start, so that the first real change of sort, scope or
        // search is noticed as one.
        followListIdentity();
    }
    relayout();
}

int LibraryListView::itemContentWidth() const
{
    return std::max(1, viewport()->width() - 2 * kItemOuterX - 2 * kItemInnerX);
}

namespace {

// Equal texts; a text shared with the other (the usual case: the same item again) is equal
// without comparing characters.
bool librarySameText(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool librarySameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || librarySameText(*a, *b));
}

} // namespace

// Compares the same seven texts that measure() copies. Any further text that feeds the title, the
// excerpt or the folder line has to be added in both places, or stale measurements are kept after
// it changes.
bool LibraryListView::ItemMeasure::measures(const LibraryItem &item) const
{
    return librarySameText(itemTitle, item.title) && librarySameText(customTitle, item.customTitle)
        && librarySameText(defaultOutputTitle, item.defaultOutputTitle)
        && librarySameText(defaultOutputTldr, item.defaultOutputTldr) && librarySameText(sourceSnippet, item.sourceSnippet)
        && librarySameText(defaultOutputMd, item.defaultOutputMd) && librarySameText(folderName, item.folderName);
}

// Finds the cached measurements of an item row by its key, or takes them anew when the item's
// texts differ. The row must hold an item. The result refers into m_measures, and both callers are
// done with it before they measure another row.
LibraryListView::ItemMeasure &LibraryListView::measure(const LibraryListRow &row) const
{
    const LibraryItem &item = *row.item;
    const auto found = m_measures.find(row.key);
    if (found != m_measures.end() && found->measures(item)) {
        return *found;
    }
    ItemMeasure measured;
    measured.itemTitle = item.title;
    measured.customTitle = item.customTitle;
    measured.defaultOutputTitle = item.defaultOutputTitle;
    measured.defaultOutputTldr = item.defaultOutputTldr;
    measured.sourceSnippet = item.sourceSnippet;
    measured.defaultOutputMd = item.defaultOutputMd;
    measured.folderName = item.folderName;
    measured.title = displayTitle(item);
    measured.excerpt = libraryRowExcerpt(item);
    // The advances are those of the unwrapped texts and so do not depend on the view's width: a
    // resize compares them with the new width and measures nothing again.
    measured.titleAdvance = QFontMetricsF(libraryTitleFont()).horizontalAdvance(measured.title);
    measured.excerptAdvance =
        measured.excerpt ? QFontMetricsF(libraryExcerptFont()).horizontalAdvance(*measured.excerpt) : 0;
    measured.folderLine = item.folderName.has_value();
    return *m_measures.insert(row.key, measured);
}

// Gives the height that paintRow or paintItem will fill at this width. Fixed parts are written as
// sums in the order they are drawn, to be checked against the offsets used there.
int LibraryListView::rowHeight(int index, int width)
{
    const LibraryListRow &row = m_rows->rowAt(index);
    // The 40 is the inset of 20 on either side that paintRow gives its text.
    const int textWidth = std::max(1, width - 40);
    switch (row.kind) {
    case LibraryListRowKind::trashNote:
        // 10 above and 10 below the text. The notice in the next case has its 10 below only, since
        // the note's lower padding already parts the two.
        return 20 + libraryWrappedHeight(Theme::displayFont(12), row.text, textWidth);
    case LibraryListRowKind::trashNotice:
        return 10 + libraryWrappedHeight(Theme::displayFont(13), row.text, textWidth);
    case LibraryListRowKind::placeholder:
        // Top padding, three bars of 13, 10 and 8 with gaps of 8, bottom padding and the dividing
        // line: 76 in all.
        return 14 + 13 + 8 + 10 + 8 + 8 + 14 + 1;
    case LibraryListRowKind::emptyState:
        // 40 above the title and 40 below the message, with a gap of 8 between them.
        return 80 + QFontMetrics(Theme::displayFont(18, MDFontWeight::semibold)).height() + 8
            + libraryWrappedHeight(Theme::displayFont(13), row.detail, textWidth);
    case LibraryListRowKind::sectionHeader: {
        // A list in search order has a header every few rows.
        static const int headerLine = QFontMetrics(Theme::displayFont(13, MDFontWeight::medium)).height();
        // The dividing line, the space above the label, the label and the space below it. paintRow
        // insets the label by 13 and 6 to match.
        return 1 + 12 + headerLine + 6;
    }
    case LibraryListRowKind::pinnedSpacer:
        return kPinnedSpacer;
    case LibraryListRowKind::loadingFooter:
        return 12 + 16 + 12;
    case LibraryListRowKind::item:
        break;
    }
    const ItemMeasure &m = measure(row);
    // Line heights are taken once for the whole run, so a theme font that changed later would not
    // be picked up here.
    static const int titleLine = QFontMetrics(libraryTitleFont()).height();
    static const int excerptLine = QFontMetrics(libraryExcerptFont()).height() + kLibraryExcerptExtraSpacing;
    static const int metaLine = QFontMetrics(Theme::textFont(11)).height();
    static const int folderLine = std::max(13, QFontMetrics(Theme::displayFont(13)).height());
    // Equals the width of the content rectangle in paintItem, on which the line counts below
    // depend.
    const int content = std::max(1, width - 2 * kItemOuterX - 2 * kItemInnerX);
    int height = 2 * kItemOuterY + 2 * kItemInnerY;
    // Two lines at most, so a text wraps exactly when it does not fit on one.
    height += titleLine * (m.titleAdvance > content - kLibraryDotRoom ? 2 : 1);
    if (m.excerpt) {
        height += kLibraryLineSpacing + excerptLine * (m.excerptAdvance > content ? 2 : 1);
    }
    height += kLibraryLineSpacing + metaLine;
    if (m.folderLine) {
        height += kLibraryLineSpacing + folderLine;
    }
    return height;
}

// Marks the layout as outdated and posts one pass for however many changes come before it runs.
// Being queued, the pass starts after the list model has finished its update, so the paging row it
// reads belongs to the new rows.
void LibraryListView::scheduleRelayout()
{
    m_layoutDirty = true;
    viewport()->update();
    if (m_flushPosted) {
        return;
    }
    m_flushPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so that a change set off by the paging report can post a
            // pass of its own.
            m_flushPosted = false;
            ensureLaidOut();
            reportShownRows();
        },
        Qt::QueuedConnection);
}

void LibraryListView::ensureLaidOut() const
{
    if (m_layoutDirty) {
        // The layout is a cache of the rows' heights; filling it does not change the view.
        const_cast<LibraryListView *>(this)->relayout();
    }
}

int LibraryListView::contentHeight() const
{
    ensureLaidOut();
    // The last offset is the bottom edge of the last row.
    return m_offsets.empty() ? 0 : m_offsets.back();
}

void LibraryListView::relayout()
{
    // Cleared first: contentHeight below calls ensureLaidOut, which would otherwise enter relayout
    // again without end.
    m_layoutDirty = false;
    const int width = viewport()->width();
    const int count = m_rows ? m_rows->rowCount() : 0;
    // One entry more than there are rows, each the top of its row and the last the total. Heights
    // of 30, 50 and 50 give 0, 30, 80, 130.
    m_offsets.assign(size_t(count) + 1, 0);
    bool footer = false;
    for (int i = 0; i < count; ++i) {
        m_offsets[size_t(i) + 1] = m_offsets[size_t(i)] + rowHeight(i, width);
        footer = footer || m_rows->rowAt(i).kind == LibraryListRowKind::loadingFooter;
    }
    m_layoutWidth = width;
    // A hovered index past the end would name a row that is gone.
    if (m_hovered >= count) {
        m_hovered = -1;
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // A smaller range can move the scroll position and so call scrollContentsBy from here. The
    // offsets are complete by then, so the report made there is based on the new layout. Content
    // of 900 in a viewport of 600 scrolls from 0 to 300.
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    // Starting a running timer again would restart its interval, and frequent layouts could hold
    // the spinner still. Without a footer the timer stops, and with it the repaints.
    if (footer && !m_spinner.isActive()) {
        m_spinner.start();
    } else if (!footer) {
        m_spinner.stop();
    }
}

// Finds the row under a viewport point by its vertical position alone, or -1 above the first row,
// below the last or in an empty list.
int LibraryListView::rowAt(const QPoint &point) const
{
    ensureLaidOut();
    if (m_offsets.size() < 2) {
        return -1;
    }
    const int y = point.y() + verticalScrollBar()->value();
    if (y < 0 || y >= m_offsets.back()) {
        return -1;
    }
    // Finds the first offset greater than y; the row before it contains y. With offsets 0, 30, 80,
    // 130 a y of 30 stops at 80 and gives row 1, so a shared edge belongs to the lower row.
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end(), y);
    return int(it - m_offsets.begin()) - 1;
}

QRect LibraryListView::rowRect(int row) const
{
    ensureLaidOut();
    // A row needs the offset after its own as well, for its height.
    if (row < 0 || size_t(row) + 1 >= m_offsets.size()) {
        return {};
    }
    // In viewport coordinates, so the top is negative for a row that begins above the visible
    // part.
    const int top = m_offsets[size_t(row)] - verticalScrollBar()->value();
    return {0, top, viewport()->width(), m_offsets[size_t(row) + 1] - m_offsets[size_t(row)]};
}

std::optional<std::pair<int, int>> LibraryListView::visibleRows() const
{
    const int first = rowAt(QPoint(0, 0));
    if (first < 0) {
        return std::nullopt;
    }
    int last = rowAt(QPoint(0, viewport()->height() - 1));
    // The rows end above the viewport's lower edge, so the last one is taken: four offsets
    // describe three rows, the last with index 2.
    if (last < 0) {
        last = int(m_offsets.size()) - 2;
    }
    return std::pair{first, last};
}

// Looks upwards from the first visible row for the header of its section. The spacer after the
// pinned items does not end the search, so the pinned header still counts while the spacer is at
// the top.
std::optional<int> LibraryListView::stickyHeaderRow() const
{
    const std::optional<std::pair<int, int>> shown = visibleRows();
    if (!shown || verticalScrollBar()->value() <= 0) {
        return std::nullopt;
    }
    for (int i = shown->first; i >= 0; --i) {
        const LibraryListRowKind kind = m_rows->rowAt(i).kind;
        if (kind == LibraryListRowKind::sectionHeader) {
            // A header exactly at the top needs no copy.
            return rowRect(i).top() < 0 ? std::optional(i) : std::nullopt;
        }
        // The Trash notes stand above all sections, so no header applies to them.
        if (kind == LibraryListRowKind::trashNote || kind == LibraryListRowKind::trashNotice) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Asks for the next page once for each time the paging row comes into view. Scrolling, resizing
// and finished layouts all lead here, and m_pagingSeen keeps repeated reports of the same row from
// asking again.
void LibraryListView::reportShownRows()
{
    if (!m_rows) {
        return;
    }
    const std::optional<qsizetype> paging = m_rows->pagingRow();
    const std::optional<std::pair<int, int>> shown = visibleRows();
    if (!paging || !shown || *paging < shown->first || *paging > shown->second) {
        // Forgotten when the row leaves the view, so that scrolling back to it asks once more.
        m_pagingSeen.clear();
        return;
    }
    // The key and not the index: a page that adds items makes another row the paging row, and if
    // that one is visible too, the next page is asked for without any scrolling.
    const QString key = m_rows->rowAt(int(*paging)).key;
    if (key == m_pagingSeen) {
        return;
    }
    // Remembered before the call, so that a report made from within it would find the row already
    // seen.
    m_pagingSeen = key;
    m_rows->rowsShown(shown->first, shown->second);
}

void LibraryListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Done at once and not queued, since wrapping and the scroll range depend on the new size, and
    // the report below needs both.
    relayout();
    reportShownRows();
}

void LibraryListView::scrollContentsBy(int, int)
{
    // Everything is repainted instead of shifted, because the sticky header does not move along
    // with the rows.
    viewport()->update();
    reportShownRows();
}

// Returns to the top when sort, scope or search text make it another list. More rows for the same
// list leave the scroll position alone.
void LibraryListView::followListIdentity()
{
    if (!m_model) {
        return;
    }
    const LibraryModel &library = m_model->library();
    const LibraryModel::Scope &scope = library.scope();
    QString identity = library.sort() + QLatin1Char('\n') + QString::number(int(scope.kind)) + QLatin1Char('\n')
        + scope.folderId + QLatin1Char('\n') + library.query();
    // A signal that left all four parts as they were must not move the list.
    if (identity == m_listIdentity) {
        return;
    }
    // An identity contains at least its three line breaks, so an empty one means that none was
    // recorded yet. That first time there is nothing to scroll back from.
    const bool first = m_listIdentity.isEmpty();
    m_listIdentity = std::move(identity);
    if (!first) {
        // The new list may end in the same item as the old one, and its paging row still has to be
        // reported.
        m_pagingSeen.clear();
        verticalScrollBar()->setValue(0);
    }
}

bool LibraryListView::isSelected(const LibraryListRow &row) const
{
    return m_model && row.item && m_model->library().selectedId() == row.item->userItemId;
}

void LibraryListView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    // The viewport does not fill its own background, so this also clears what was drawn before,
    // even when there are no rows.
    painter.fillRect(event->rect(), Theme::canvas);
    const std::optional<std::pair<int, int>> shown = visibleRows();
    if (!shown) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const Clock *clock = m_model ? m_model->services().clock : nullptr;
    // One time for the whole pass, so that the relative times of the rows agree with each other.
    const PaintContext context{clock ? clock->now() : QDateTime::currentDateTimeUtc(), LibraryCalendar::current()};
    for (int i = shown->first; i <= shown->second; ++i) {
        paintRow(painter, i, rowRect(i), context);
    }
    if (const std::optional<int> sticky = stickyHeaderRow()) {
        // Pushed up by the next header as it arrives.
        const int height = rowRect(*sticky).height();
        int top = 0;
        // Looks one row past the last visible one at most; a header further down cannot touch the
        // sticky one yet.
        for (int i = *sticky + 1; i <= shown->second + 1 && i < m_rows->rowCount(); ++i) {
            if (m_rows->rowAt(i).kind == LibraryListRowKind::sectionHeader) {
                // With a sticky header 40 high and the next header at 25, the copy is drawn at
                // -15, so that its lower edge meets the next header.
                top = std::min(0, rowRect(i).top() - height);
                break;
            }
        }
        // Drawn last, to lie over the rows that scroll beneath it.
        paintRow(painter, *sticky, QRect(0, top, viewport()->width(), height), context);
    }
}

void LibraryListView::paintRow(QPainter &painter, int index, const QRect &rect, const PaintContext &context) const
{
    const LibraryListRow &row = m_rows->rowAt(index);
    const QRect text = rect.adjusted(20, 0, -20, 0);
    switch (row.kind) {
    case LibraryListRowKind::trashNote:
        painter.setFont(Theme::displayFont(12));
        painter.setPen(Theme::muted);
        painter.drawText(text.adjusted(0, 10, 0, -10), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, row.text);
        return;
    case LibraryListRowKind::trashNotice:
        painter.setFont(Theme::displayFont(13));
        painter.setPen(Theme::ink);
        painter.drawText(text.adjusted(0, 0, 0, -10), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, row.text);
        return;
    case LibraryListRowKind::placeholder: {
        QColor bar = Theme::accentTint;
        // The lower inset of 15 is the padding of 14 and the dividing line of 1.
        const QRect inner = rect.adjusted(20, 14, -20, -15);
        painter.setPen(Qt::NoPen);
        painter.setOpacity(0.5);
        painter.setBrush(bar);
        painter.drawRoundedRect(QRect(inner.left(), inner.top(), 220, 13), 4, 4);
        painter.setOpacity(0.3);
        // Offsets from the first bar: 13 high plus a gap of 8 gives 21, and another 10 plus 8
        // gives 39 for the third.
        painter.drawRoundedRect(QRect(inner.left(), inner.top() + 21, inner.width(), 10), 4, 4);
        painter.drawRoundedRect(QRect(inner.left(), inner.top() + 39, 110, 8), 4, 4);
        // The painter is shared by all rows of the pass, so the opacity has to be put back.
        painter.setOpacity(1);
        painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), Theme::line);
        return;
    }
    case LibraryListRowKind::emptyState: {
        const QFont titleFont = Theme::displayFont(18, MDFontWeight::semibold);
        const int titleHeight = QFontMetrics(titleFont).height();
        painter.setFont(titleFont);
        painter.setPen(Theme::ink);
        painter.drawText(QRect(text.left(), rect.top() + 40, text.width(), titleHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                         row.text);
        painter.setFont(Theme::displayFont(13));
        painter.setPen(Theme::muted);
        // The rectangle reaches below the row, but the text starts at its top and rowHeight
        // reserved the wrapped height.
        painter.drawText(QRect(text.left(), rect.top() + 40 + titleHeight + 8, text.width(), rect.height()),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, row.detail);
        return;
    }
    case LibraryListRowKind::sectionHeader:
        // Opaque, since the sticky copy is painted over other rows and they would show through.
        painter.fillRect(rect, Theme::canvas);
        painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), Theme::line);
        painter.setFont(Theme::displayFont(13, MDFontWeight::medium));
        painter.setPen(Theme::ink);
        painter.drawText(text.adjusted(0, 13, 0, -6), Qt::AlignLeft | Qt::AlignVCenter, row.text);
        return;
    case LibraryListRowKind::pinnedSpacer:
        return;
    case LibraryListRowKind::loadingFooter: {
        const QRectF box(rect.center().x() - 8, rect.top() + 12, 16, 16);
        painter.setPen(QPen(Theme::muted, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree and negative ones run clockwise. Each phase turns
        // the arc of 270 degrees by 30, so phase 3 starts it at -90. The box is inset by 1 to keep
        // the 2 wide stroke inside it.
        painter.drawArc(box.adjusted(1, 1, -1, -1), -m_spinnerPhase * 30 * 16, 270 * 16);
        return;
    }
    case LibraryListRowKind::item:
        paintItem(painter, row, rect, isSelected(row), index == m_hovered, context);
        return;
    }
}

// Draws an item from top to bottom, moving y by the same line heights and gaps that rowHeight adds
// up. The parts present must match too: the excerpt and the folder line are drawn under the
// conditions that gave them height.
void LibraryListView::paintItem(QPainter &painter, const LibraryListRow &row, const QRect &rect, bool selected,
                                bool hovered, const PaintContext &context) const
{
    const LibraryItem &item = *row.item;
    ItemMeasure &measured = measure(row);
    // Made at the first painting, so rows that never come into view cost just their measurements.
    if (!measured.shaped) {
        measured.shaped = std::make_shared<ItemMeasure::Shaped>();
    }
    ItemMeasure::Shaped &shaped = *measured.shaped;
    const QRect card = rect.adjusted(kItemOuterX, kItemOuterY, -kItemOuterX, -kItemOuterY);
    if (selected || hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selected ? Theme::selectionFill : Theme::surface);
        painter.drawRoundedRect(card, 10, 10);
    }
    const QColor secondary = selected ? Theme::selectionInk : Theme::muted;
    const QRect content = card.adjusted(kItemInnerX, kItemInnerY, -kItemInnerX, -kItemInnerY);
    int y = content.top();

    const bool dot = libraryRowShowsProcessingDot(item, context.now);
    static const QFont titleFont = libraryTitleFont();
    painter.setFont(titleFont);
    painter.setPen(Theme::ink);
    static const int titleLine = QFontMetrics(titleFont).height();
    // The room for the dot is kept free even when no dot is shown. The title therefore does not
    // wrap differently when processing ends, and the row keeps its height.
    libraryShapeLines(shaped.titleLines, measured.title, measured.titleAdvance, titleFont, content.width() - kLibraryDotRoom);
    y += titleLine * libraryDrawLines(painter, shaped.titleLines, content.left(), y, titleLine);
    if (dot) {
        painter.setPen(Qt::NoPen);
        // The dot is 6 wide and ends at the content's right edge, which leaves 8 of the 14
        // reserved as a gap to the title.
        painter.setBrush(Theme::accent);
        painter.drawEllipse(QRect(content.right() - 5, content.top() + 6, 6, 6));
    }

    if (measured.excerpt) {
        y += kLibraryLineSpacing;
        static const QFont excerptFont = libraryExcerptFont();
        painter.setFont(excerptFont);
        painter.setPen(secondary);
        static const int line = QFontMetrics(excerptFont).height() + kLibraryExcerptExtraSpacing;
        libraryShapeLines(shaped.excerptLines, *measured.excerpt, measured.excerptAdvance, excerptFont, content.width());
        y += line * libraryDrawLines(painter, shaped.excerptLines, content.left(), y, line);
    }

    y += kLibraryLineSpacing;
    static const QFont metaFont = libraryMetaFont();
    static const QFont timeFont = Theme::textFont(11);
    static const int metaLine = QFontMetrics(timeFont).height();
    painter.setFont(metaFont);
    painter.setPen(secondary);
    const QString kind = libraryRowKindAndDuration(item);
    // Tested here as well, so that the advance is corrected just when the text was shaped anew.
    // The font draws the kind in capitals, and the time beside it has to start after their width,
    // not after that of the original letters.
    if (shaped.kind.text != kind) {
        libraryShapeText(shaped.kind, kind, metaFont);
        shaped.kind.advance = QFontMetrics(metaFont).horizontalAdvance(kind.toUpper());
    }
    libraryDrawText(painter, shaped.kind, content.left(), y, metaLine);
    painter.setFont(timeFont);
    // The relative time is worked out at every painting, but its text is shaped again only when
    // the wording changed.
    libraryShapeText(shaped.time, libraryRowRelativeTime(item, context.now, context.calendar), timeFont);
    libraryDrawText(painter, shaped.time, content.left() + int(shaped.kind.advance) + 8, y, metaLine);
    y += metaLine;

    if (item.folderName) {
        y += kLibraryLineSpacing;
        static const QFont folderFont = Theme::displayFont(13);
        static const int line = std::max(13, QFontMetrics(folderFont).height());
        // The glyph is 13 high and centred in the line: a line of 17 puts it 2 lower. The name
        // starts at 19, after the glyph and a gap of 6.
        paintGlyph(painter, Glyph::folder, QRectF(content.left(), y + (line - 13) / 2.0, 13, 13), secondary);
        painter.setFont(folderFont);
        painter.setPen(secondary);
        libraryShapeText(shaped.folder, *item.folderName, folderFont, content.width() - 19);
        libraryDrawText(painter, shaped.folder, content.left() + 19, y, line);
    }
}

void LibraryListView::mousePressEvent(QMouseEvent *event)
{
    const int index = rowAt(event->position().toPoint());
    // Other buttons, empty space and a view without a model are left to the base class.
    if (event->button() != Qt::LeftButton || index < 0 || !m_model) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const LibraryListRow &row = m_rows->rowAt(index);
    if (row.kind == LibraryListRowKind::item) {
        // Nothing is repainted here: the model's selectionChanged signal does that.
        m_model->library().setSelectedId(row.item->userItemId);
    }
}

void LibraryListView::mouseMoveEvent(QMouseEvent *event)
{
    int index = rowAt(event->position().toPoint());
    // Headers, notes and the other rows without an item do not light up.
    if (index >= 0 && m_rows->rowAt(index).kind != LibraryListRowKind::item) {
        index = -1;
    }
    // Repaints when the row changes, not with every movement inside it.
    if (index != m_hovered) {
        m_hovered = index;
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void LibraryListView::leaveEvent(QEvent *event)
{
    if (m_hovered >= 0) {
        m_hovered = -1;
        viewport()->update();
    }
    QAbstractScrollArea::leaveEvent(event);
}

bool LibraryListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = rowAt(help->pos());
        if (index >= 0 && m_rows->rowAt(index).kind == LibraryListRowKind::item) {
            const QRect rect = rowRect(index);
            // A square of 10 around the dot that paintItem draws, a little larger so that it is
            // easier to hit. It has to move along when the dot's place there changes.
            const QRect dot(rect.right() - kItemOuterX - kItemInnerX - 8, rect.top() + kItemOuterY + kItemInnerY + 4, 10, 10);
            const Clock *clock = m_model ? m_model->services().clock : nullptr;
            // Whether the dot shows depends on the time, so it is asked for the current one and
            // not for that of the last painting.
            if (dot.contains(help->pos())
                && libraryRowShowsProcessingDot(*m_rows->rowAt(index).item, clock ? clock->now() : QDateTime::currentDateTimeUtc())) {
                QToolTip::showText(help->globalPos(), QStringLiteral("Processing"), viewport(), dot);
                return true;
            }
        }
        QToolTip::hideText();
        // Handled here in any case, so the base class does not see the event; ignoring it lets it
        // count as a request without a tooltip.
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void LibraryListView::contextMenuEvent(QContextMenuEvent *event)
{
    // Mouse requests arrive through the viewport, in its coordinates.
    const int index = rowAt(event->pos());
    if (index < 0 || m_rows->rowAt(index).kind != LibraryListRowKind::item || !m_model) {
        return;
    }
    openRowMenu(index, event->globalPos());
}

// Opens the menu of an item row. The row must hold an item and the model must exist, which
// contextMenuEvent checks before it calls.
void LibraryListView::openRowMenu(int index, const QPoint &globalPos)
{
    // A copy, because the list can change while the menu is open and the index may then belong to
    // another row. The actions keep working on the item that was clicked.
    const LibraryListRow row = m_rows->rowAt(index);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("LibraryRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The actions hold this guarded pointer, so one triggered after the model is gone does
    // nothing.
    const QPointer<AppModel> model = m_model;
    const LibraryItem item = *row.item;
    // Before the Trash's first page arrives its list still shows the library's rows: those stay live.
    if (m_model->library().scope().kind == AppModel::Scope::Kind::trash && m_model->library().isInTrash(item)) {
        connect(menu->addAction(QStringLiteral("Restore")), &QAction::triggered, this,
                [model, item] { QCoro::Task<void> restoring = libraryRowRestore(model, item); });
        connect(menu->addAction(QStringLiteral("Delete Forever")), &QAction::triggered, this,
                [this, row] { confirmPurge(row); });
    } else {
        // The state when the menu opened; the action asks for its opposite, whatever happened to
        // the row in the meantime.
        const bool pinned = row.pinned;
        connect(menu->addAction(pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin")), &QAction::triggered, this,
                [model, item, pinned] { QCoro::Task<void> pinning = libraryRowTogglePin(model, item, !pinned); });
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Move to Trash")), &QAction::triggered, this,
                [model, item] { QCoro::Task<void> trashing = libraryRowDelete(model, item, false); });
    }
    // Sent before the menu appears; popup does not wait for a choice.
    Q_EMIT contextMenuShown(index);
    menu->popup(globalPos);
}

// Asks before an item is deleted for good. Just the destructive button starts the deletion; Cancel
// or closing the box removes the box and nothing else.
void LibraryListView::confirmPurge(const LibraryListRow &row)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete forever?"), QStringLiteral("Delete forever?"),
                                QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("LibraryPurgeConfirmation"));
    box->setInformativeText(QStringLiteral("This can't be undone."));
    QPushButton *confirm = box->addButton(QStringLiteral("Delete Forever"), QMessageBox::DestructiveRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    const QPointer<AppModel> model = m_model;
    // Copied for the click that comes later, since the row passed in belongs to the menu's action
    // and may be gone by then.
    const LibraryItem item = *row.item;
    connect(confirm, &QPushButton::clicked, this,
            [model, item] { QCoro::Task<void> purging = libraryRowDelete(model, item, true); });
    // Returns at once; the answer arrives through the connection above.
    box->open();
}

} // namespace quillary
