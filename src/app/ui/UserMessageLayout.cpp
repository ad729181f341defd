/*
 * Places one bubble at the trailing edge of a row and works out the row's size from it. Each size
 * question takes the same path: the row's width gives the offer, the offer gives the bubble's
 * width, and that width gives its height. Because setGeometry and heightForWidth share these
 * steps, the height a parent reserves matches the height the bubble is given. A separate function
 * measures text as it would be without wrapping.
 */
#include "app/ui/UserMessageLayout.h"

#include <QFontMetricsF>
#include <QWidgetItem>

#include <algorithm>

#include <cmath>

namespace quillary {

UserMessageLayout::UserMessageLayout(qreal widthFraction, QWidget *parent)
    : QLayout(parent)
    , m_widthFraction(widthFraction)
{
    // The size and geometry code below never reads margins or spacing, so both are zero.
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

UserMessageLayout::~UserMessageLayout()
{
    // The layout owns its items, and takeAt returns null once the list is empty, which ends the
    // loop. Deleting a widget's item does not delete the widget.
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

void UserMessageLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *UserMessageLayout::itemAt(int index) const
{
    // QList::value gives null for an index out of range, which is how callers walking a layout
    // find its end.
    return m_items.value(index);
}

QLayoutItem *UserMessageLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    return m_items.takeAt(index);
}

int UserMessageLayout::count() const
{
    return static_cast<int>(m_items.size());
}

int UserMessageLayout::offeredWidth(int width) const
{
    // 0.7 × 500 is 349.99… in binary; the offer is meant to be 350.
    return static_cast<int>(std::floor(m_widthFraction * width + 1e-6));
}

int UserMessageLayout::bubbleWidth(int offered) const
{
    if (m_items.isEmpty()) {
        return 0;
    }
    QLayoutItem *bubble = m_items.first();
    if (bubble->expandingDirections() & Qt::Horizontal) {
        return offered;
    }
    // The preferred width is raised to the minimum and then capped, so the offer wins even over
    // the minimum: hint 120, minimum 160 and offer 140 give 140.
    return std::min(offered, std::max(bubble->sizeHint().width(), bubble->minimumSize().width()));
}

// Callers must rule out an empty layout first, since the first item is read unchecked.
int UserMessageLayout::bubbleHeight(int width) const
{
    QLayoutItem *bubble = m_items.first();
    if (bubble->hasHeightForWidth()) {
        return bubble->heightForWidth(width);
    }
    return bubble->sizeHint().height();
}

QSize UserMessageLayout::sizeHint() const
{
    if (m_items.isEmpty()) {
        return {0, 0};
    }
    // Works back from the bubble to the row: a hint of 140 at 0.7 gives a row of 200, whose offer
    // is 140 again, and the height is taken at that width.
    const int ideal = m_items.first()->sizeHint().width();
    // 140 / 0.7 is 200.00…03 in binary; the row is meant to be 200.
    const int width = static_cast<int>(std::ceil(ideal / m_widthFraction - 1e-6));
    const int offered = offeredWidth(width);
    return {width, bubbleHeight(bubbleWidth(offered))};
}

QSize UserMessageLayout::minimumSize() const
{
    if (m_items.isEmpty()) {
        return {0, 0};
    }
    // A minimum width of 0 lets the column shrink freely; only the height is held.
    return {0, m_items.first()->minimumSize().height()};
}

bool UserMessageLayout::hasHeightForWidth() const
{
    return !m_items.isEmpty();
}

int UserMessageLayout::heightForWidth(int width) const
{
    if (m_items.isEmpty()) {
        return 0;
    }
    const int offered = offeredWidth(width);
    return bubbleHeight(bubbleWidth(offered));
}

void UserMessageLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    if (m_items.isEmpty()) {
        return;
    }
    const int offered = offeredWidth(rect.width());
    const int width = bubbleWidth(offered);
    const int height = bubbleHeight(width);
    // QRect::right() is the last pixel inside, hence the + 1: in a row from 0 to 499 a bubble 350
    // wide starts at 150.
    m_items.first()->setGeometry(QRect(rect.right() + 1 - width, rect.top(), width, height));
    for (qsizetype i = 1; i < m_items.size(); ++i) {
        m_items[i]->setGeometry(QRect());
    }
}

Qt::Orientations UserMessageLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

UserMessageWidth::UserMessageWidth(QWidget *bubble, QWidget *parent)
    : QWidget(parent)
{
    // Constructed with this widget as parent, the layout is installed at once, so addWidget also
    // makes the bubble this widget's child.
    auto *layout = new UserMessageLayout(fraction, this);
    layout->addWidget(bubble);
}

int unwrappedTextWidth(const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        qreal width = metrics.horizontalAdvance(line);
        qsizetype last = line.size() - 1;
        // Trailing spaces are skipped to find the last visible glyph. A negative right bearing
        // means it reaches past its advance: an advance of 40 with a bearing of -1.5 needs 41.5,
        // rounded up to 42.
        while (last >= 0 && line[last].isSpace())
            --last;
        if (last >= 0)
            width += std::max<qreal>(0, -metrics.rightBearing(line[last]));
        widest = std::max(widest, width);
    }
    return static_cast<int>(std::ceil(widest));
}

} // namespace quillary
