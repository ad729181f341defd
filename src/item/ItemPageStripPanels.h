#pragma once

#include <QRect>

class QPainter;
class QWidget;

namespace quillary {

// The floating panels of the item page (corner panel, folder move panel) share one frame:
// #10100E inside a rounded rectangle of radius 14, a 1-point inner stroke of #3A3526, and a
// black shadow at 40 % opacity, radius 16, 6 points down.
namespace itempanel {
inline constexpr int kCornerRadius = 14;
inline constexpr int kShadowRadius = 16;
inline constexpr int kShadowOffsetY = 6;
inline constexpr int kCornerPanelWidth = 190;
inline constexpr int kSectionAnimationMs = 120;
inline constexpr int kFolderMenuCloseMs = 100;
} // namespace itempanel

void paintItemPanelFrame(QPainter &painter, const QRect &bounds);
// Gives the panel its drop shadow.
void applyItemPanelShadow(QWidget *panel);

} // namespace quillary
