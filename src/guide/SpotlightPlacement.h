#pragma once

#include "app/model/SpotlightSteps.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace quillary::spotlight {

// The overlay's fixed measures.
inline constexpr double kHighlightPadding = 6;
inline constexpr double kHoleRadius = 10;
inline constexpr double kRingWidth = 2;
inline constexpr double kCardGap = 12;
inline constexpr double kEdgeMargin = 16;
inline constexpr double kBesideMinViewportWidth = 768;
inline constexpr double kCardMaxWidth = 360;
inline constexpr double kCardPadding = 24;
inline constexpr double kCardRadius = 16;
inline constexpr double kDimOpacity = 0.62;
inline constexpr int kStepAnimationMs = 200;
inline constexpr double kButtonHeight = 40;
// The card's size until it was first measured.
inline const QSizeF kInitialCardSize{360, 220};

// The rectangle of the first of the step's targets that lies at least partly in the viewport,
// cut to the step's maximum height; none when no target is on screen.
std::optional<QRectF> targetRect(const SpotlightStep &step, const QHash<SpotlightTarget, QRectF> &rects,
                                 const QSizeF &viewport);
// The target grown by 6 on every side and clamped to the viewport.
QRectF highlightRect(const QRectF &target, const QSizeF &viewport);
// The smaller of 360 and the viewport width less 32, never below 0.
double cardWidth(double viewportWidth);
// The card's top-left corner: beside, under or over the target by the placement rules, centred
// in the viewport without a target.
QPointF cardOrigin(const std::optional<QRectF> &target, const QSizeF &card, const QSizeF &viewport, bool side);

} // namespace quillary::spotlight
