#include "PanelPlacement.h"

#include <algorithm>

namespace quillary {

QPoint PanelPlacement::topLeft(const std::optional<QRect> &icon, const std::optional<QRect> &iconScreen,
                               const QRect &pointerScreen, const QSize &panel)
{
    if (!icon || icon->isEmpty()) {
        return {pointerScreen.x() + pointerScreen.width() - panel.width() - kCornerInset, pointerScreen.y() + kGap};
    }
    const QRect screen = iconScreen && !iconScreen->isEmpty() ? *iconScreen : *icon;
    const int screenRight = screen.x() + screen.width();
    int x = icon->x() + icon->width() / 2 - panel.width() / 2;
    x = std::max(x, screen.x() + kMargin);
    x = std::min(x, screenRight - panel.width() - kMargin);
    // A tray in the lower half of the screen (a bottom panel) opens the panel upwards.
    const bool below = icon->center().y() < screen.center().y();
    const int y = below ? icon->y() + icon->height() + kGap : icon->y() - kGap - panel.height();
    return {x, y};
}

} // namespace quillary
