/*
 * Works out where a popover sits beside a line of text and which part of the screen it has to stay
 * in.
 */
#include "editor/PopoverPlacement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace quillary {

QRect popoverFrame(const QRect &line, QSize size, const QRect &area, int gap, int margin)
{
    int x = line.left();
    int y = line.bottom() + 1 + gap;
    if (!area.isValid()) {
        return {QPoint(x, y), size};
    }
    // QRect's bottom() is the last row inside, hence the 1: an area from 0 with height 800 and
    // margin 8 gives 792.
    const int bottom = area.bottom() + 1 - margin;
    if (y + size.height() > bottom) {
        y = line.top() - gap - size.height();
    }
    // A window too short for either keeps the popover's top inside it.
    y = std::max(std::min(y, bottom - size.height()), area.top() + margin);
    x = std::max(std::min(x, area.right() + 1 - margin - size.width()), area.left() + margin);
    return {QPoint(x, y), size};
}

QRect popoverArea(const QWidget *widget)
{
    if (widget == nullptr) {
        return {};
    }
    const QWidget *window = widget->window();
    QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (const QScreen *screen = window->screen()) {
        // A window wholly off the screen leaves an invalid area here, and popoverFrame() then
        // bounds nothing.
        area &= screen->availableGeometry();
    }
    return area;
}

} // namespace quillary
