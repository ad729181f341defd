#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace quillary {

// Where the quick-capture panel goes. Under (or, for a tray at the bottom of the screen,
// above) the tray icon when the desktop reports the icon's geometry, centred on it and kept
// 8 px inside the screen's available area; otherwise in the top-right corner of the screen
// the pointer is on. The right-hand limit wins when both sides cannot hold.
struct PanelPlacement {
    static constexpr int kGap = 6;
    static constexpr int kMargin = 8;
    static constexpr int kCornerInset = 12;

    // icon: the tray icon's geometry (none or empty when the desktop keeps it to itself);
    // iconScreen: the available area of the icon's screen; pointerScreen: of the pointer's.
    static QPoint topLeft(const std::optional<QRect> &icon, const std::optional<QRect> &iconScreen,
                          const QRect &pointerScreen, const QSize &panel);
};

} // namespace quillary
