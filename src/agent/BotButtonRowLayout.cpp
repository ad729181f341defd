/*
 * Places buttons side by side or stacked, depending on the width it is given. The height question
 * and the actual placement both ask fitsRow, so the space reserved matches the arrangement drawn.
 * Sizes are computed afresh from the items' size hints on every call, so there is no cache to
 * invalidate.
 */
#include "BotButtonRowLayout.h"

#include <QWidget>

namespace quillary {

BotButtonRowLayout::BotButtonRowLayout(int spacing, QWidget *parent)
    : QLayout(parent)
    , m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

BotButtonRowLayout::~BotButtonRowLayout()
{
    // A QLayout subclass owns its items and has to delete them itself; the base class does not
    // know this list.
    qDeleteAll(m_items);
}

void BotButtonRowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *BotButtonRowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *BotButtonRowLayout::takeAt(int index)
{
    // Null past the end is how Qt's loops over a layout know to stop. The caller owns the item it
    // gets.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QList<QLayoutItem *> BotButtonRowLayout::shown() const
{
    QList<QLayoutItem *> items;
    for (QLayoutItem *item : m_items) {
        // Items of hidden widgets count as empty and take neither space nor a gap.
        if (!item->isEmpty()) {
            items.append(item);
        }
    }
    return items;
}

int BotButtonRowLayout::rowWidth() const
{
    const QList<QLayoutItem *> items = shown();
    int width = 0;
    for (QLayoutItem *item : items) {
        width += item->sizeHint().width();
    }
    // Widths 80 and 60 with a gap of 8 give 148. The qMax keeps an empty layout at 0 instead of
    // minus one gap.
    return width + m_gap * int(qMax<qsizetype>(0, items.size() - 1));
}

int BotButtonRowLayout::rowHeight() const
{
    int height = 0;
    for (QLayoutItem *item : shown()) {
        height = qMax(height, item->sizeHint().height());
    }
    return height;
}

int BotButtonRowLayout::columnHeight() const
{
    const QList<QLayoutItem *> items = shown();
    int height = 0;
    for (QLayoutItem *item : items) {
        height += item->sizeHint().height();
    }
    return height + m_gap * int(qMax<qsizetype>(0, items.size() - 1));
}

QSize BotButtonRowLayout::sizeHint() const
{
    return {rowWidth(), rowHeight()};
}

QSize BotButtonRowLayout::minimumSize() const
{
    int width = 0;
    for (QLayoutItem *item : shown()) {
        // The widest single button, not the whole row, so the parent can become narrow enough for
        // the column to be used.
        width = qMax(width, item->sizeHint().width());
    }
    return {width, rowHeight()};
}

int BotButtonRowLayout::heightForWidth(int width) const
{
    return fitsRow(width) ? rowHeight() : columnHeight();
}

void BotButtonRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const bool row = fitsRow(rect.width());
    const int height = rowHeight();
    int x = rect.x();
    int y = rect.y();
    for (QLayoutItem *item : shown()) {
        const QSize hint = item->sizeHint();
        if (row) {
            // Buttons keep their hinted size. In a row 30 high, one 20 high starts 5 lower.
            item->setGeometry(QRect(QPoint(x, rect.y() + (height - hint.height()) / 2), hint));
            x += hint.width() + m_gap;
        } else {
            item->setGeometry(QRect(QPoint(rect.x(), y), hint));
            y += hint.height() + m_gap;
        }
    }
}

} // namespace quillary
