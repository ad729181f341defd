/*
 * Stacks items from top to bottom and remembers each item's height for the last width asked.
 * heightForWidth and setGeometry both take heights from itemHeight, so they agree and a pass at an
 * unchanged width measures nothing again. An event filter on each item's widget drops only that
 * item's height when the widget gets a layout request.
 */
#include "BotColumnLayout.h"

#include <QEvent>
#include <QWidget>

namespace quillary {

BotColumnLayout::BotColumnLayout(QWidget *parent)
    : QLayout(parent)
{
}

// QLayout leaves its items to the subclass. takeAt also removes the event filter; deleting an item
// doesn't delete its widget.
BotColumnLayout::~BotColumnLayout()
{
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

void BotColumnLayout::watch(QLayoutItem *item)
{
    if (QWidget *widget = item->widget()) {
        widget->installEventFilter(this);
    }
}

void BotColumnLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    watch(item);
    invalidate();
}

void BotColumnLayout::insertWidget(int index, QWidget *widget, Qt::Alignment alignment)
{
    addChildWidget(widget);
    auto *item = new QWidgetItemV2(widget);
    item->setAlignment(alignment);
    // Out-of-range positions are clamped: with three items, 9 appends and -1 puts the widget
    // first.
    m_items.insert(qBound(0, index, int(m_items.size())), item);
    watch(item);
    invalidate();
}

QLayoutItem *BotColumnLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *BotColumnLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    QLayoutItem *item = m_items.takeAt(index);
    // The cache is keyed by address, so a stale entry could otherwise be found by a later item
    // allocated at the same place.
    m_measures.remove(item);
    if (QWidget *widget = item->widget()) {
        widget->removeEventFilter(this);
    }
    invalidate();
    return item;
}

void BotColumnLayout::markDirty(QWidget *widget)
{
    const int index = indexOf(widget);
    if (index >= 0) {
        m_measures.remove(m_items.at(index));
        QLayout::invalidate();
    }
}

void BotColumnLayout::invalidate()
{
    // The measured heights stay: each item asks for its own measuring (eventFilter).
    QLayout::invalidate();
}

bool BotColumnLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
        markDirty(static_cast<QWidget *>(watched));
    }
    return QLayout::eventFilter(watched, event);
}

int BotColumnLayout::innerWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return qMax(0, width - margins.left() - margins.right());
}

// A new entry has width -1, which innerWidth never returns, so the first request measures. One
// width is kept per item: after 300, asking 300 again is free, while 280 measures and replaces it.
int BotColumnLayout::itemHeight(QLayoutItem *item, int width) const
{
    Measure &measure = m_measures[item];
    if (measure.width != width) {
        ++m_measurements;
        measure.width = width;
        measure.height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }
    return measure.height;
}

int BotColumnLayout::heightForWidth(int width) const
{
    const int inner = innerWidth(width);
    int height = 0;
    int shown = 0;
    for (QLayoutItem *item : m_items) {
        // Empty items, such as hidden widgets, add neither height nor spacing. Two shown items of
        // 40 and 60 with spacing 8 give 108 plus margins.
        if (item->isEmpty()) {
            continue;
        }
        height += itemHeight(item, inner);
        ++shown;
    }
    const QMargins margins = contentsMargins();
    return height + spacing() * qMax(0, shown - 1) + margins.top() + margins.bottom();
}

QSize BotColumnLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {200 + margins.left() + margins.right(), heightForWidth(200 + margins.left() + margins.right())};
}

QSize BotColumnLayout::minimumSize() const
{
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), 0};
}

void BotColumnLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    int y = inner.top();
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        const int height = itemHeight(item, inner.width());
        if (item->alignment() & Qt::AlignHCenter) {
            // A hint of 200 in a column of 600 starts 200 from the left. The height is still the
            // one measured for the full inner width.
            const int width = qMin(inner.width(), item->sizeHint().width());
            item->setGeometry(QRect(inner.left() + (inner.width() - width) / 2, y, width, height));
        } else {
            item->setGeometry(QRect(inner.left(), y, inner.width(), height));
        }
        y += height + spacing();
    }
}

} // namespace quillary
