/*
 * Stateless geometry for the tour, in viewport coordinates with the origin at the top left. A step
 * is first reduced to one visible target rectangle; from that come the padded hole and,
 * separately, the corner of a card whose size the caller has already measured.
 */
#include "guide/SpotlightPlacement.h"

#include <algorithm>

namespace quillary::spotlight {

std::optional<QRectF> targetRect(const SpotlightStep &step, const QHash<SpotlightTarget, QRectF> &rects,
                                 const QSizeF &viewport)
{
    const QRectF screen(QPointF(0, 0), viewport);
    for (const SpotlightTarget target : step.targets) {
        const auto found = rects.constFind(target);
        // A target that only touches the viewport's edge, or has no width or height, does not
        // intersect and is passed over for the next one.
        if (found == rects.constEnd() || !found->intersects(screen)) {
            continue;
        }
        QRectF rect = *found;
        if (step.maxHeight && *step.maxHeight < rect.height()) {
            // The part above the viewport is cut off before the height is limited. With a maximum
            // of 300, a target from -50 to 450 becomes 0 to 300.
            const double top = std::max(rect.top(), 0.0);
            const double height = std::min(rect.bottom() - top, *step.maxHeight);
            rect = QRectF(rect.left(), top, rect.width(), height);
        }
        return rect;
    }
    return std::nullopt;
}

QRectF highlightRect(const QRectF &target, const QSizeF &viewport)
{
    const double left = std::max(target.left() - kHighlightPadding, 0.0);
    const double top = std::max(target.top() - kHighlightPadding, 0.0);
    const double right = std::min(target.right() + kHighlightPadding, viewport.width());
    const double bottom = std::min(target.bottom() + kHighlightPadding, viewport.height());
    return QRectF(left, top, std::max(right - left, 0.0), std::max(bottom - top, 0.0));
}

double cardWidth(double viewportWidth)
{
    return std::max(0.0, std::min(kCardMaxWidth, viewportWidth - 2 * kEdgeMargin));
}

QPointF cardOrigin(const std::optional<QRectF> &target, const QSizeF &card, const QSizeF &viewport, bool side)
{
    const double w = card.width();
    const double h = card.height();
    const double W = viewport.width();
    const double H = viewport.height();
    if (!target) {
        return QPointF((W - w) / 2, (H - h) / 2);
    }
    const QRectF &t = *target;
    const double besideX = t.right() + kCardGap;
    // Centred on the target, then kept within the margins. With a viewport height of 600 and a
    // card height of 220 the lowest top is 364, so a target centred at 500 gives 364, not 390. A
    // card too tall for the viewport starts at the top margin.
    const double besideY = std::min(std::max(H - h - kEdgeMargin, kEdgeMargin),
                                    std::max(t.center().y() - h / 2, kEdgeMargin));
    const double centredX = std::min(std::max(W - w - kEdgeMargin, kEdgeMargin),
                                     std::max(t.center().x() - w / 2, kEdgeMargin));
    const double belowY = t.bottom() + kCardGap;
    const double aboveY = t.top() - kCardGap - h;
    // The order is the preference: beside if the step asks for it and the window is wide enough,
    // then below, above, and beside after all.
    if (side && W >= kBesideMinViewportWidth && besideX + w <= W - kEdgeMargin) {
        return QPointF(besideX, besideY);
    }
    if (belowY + h <= H - kEdgeMargin) {
        return QPointF(centredX, belowY);
    }
    if (aboveY >= kEdgeMargin) {
        return QPointF(centredX, aboveY);
    }
    if (besideX + w <= W - kEdgeMargin) {
        return QPointF(besideX, besideY);
    }
    // No side has room, so the card stays as near as the margins allow and may cover the target.
    return QPointF(centredX, besideY);
}

} // namespace quillary::spotlight
