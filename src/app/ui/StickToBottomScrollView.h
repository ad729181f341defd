#pragma once

#include "app/ui/StickToBottomPolicy.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace quillary {

// The "Jump to latest" pill: an arrow and the label on the canvas colour inside a faint
// capsule border, with a 6-pixel clickable margin around it.
class JumpToLatestButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit JumpToLatestButton(QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    // The capsule inside the clickable margin.
    [[nodiscard]] QRectF capsuleRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A vertical scroll view for text that grows at its end (an agent thread, a live
// transcript). It opens at the end and keeps the end in view while following; when the user
// scrolls up it stays put, and when content then arrives below it shows "Jump to latest".
// Pressing the button, or scrolling back within 40 pixels of the end, follows again. The
// decisions are StickToBottomPolicy's; this view measures, wires the scroll callbacks and
// scrolls. Rows go in a column before the 1-pixel end marker "stick-to-bottom-end".
// Main thread only.
class StickToBottomScrollView : public QScrollArea {
    Q_OBJECT
public:
    // How the user is driving the scroll; the first three count as interacting.
    enum class ScrollPhase { idle, tracking, interacting, decelerating, animating };

    explicit StickToBottomScrollView(QWidget *parent = nullptr);

    // Appends a row above the end marker; the view takes ownership.
    void addRow(QWidget *row);
    [[nodiscard]] QWidget *endMarker() const { return m_endMarker; }

    [[nodiscard]] const StickToBottomPolicy &policy() const { return m_policy; }
    [[nodiscard]] const std::optional<StickToBottomProbe> &lastProbe() const { return m_probe; }
    [[nodiscard]] bool isInteracting() const { return m_interacting; }
    [[nodiscard]] JumpToLatestButton *jumpButton() const { return m_jumpButton; }
    // Whether the button is meant to be shown (it may still be fading).
    [[nodiscard]] bool jumpButtonWanted() const { return m_policy.showsJumpButton(); }

    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }

    // Called when the content's height changes, before the view judges the change: a column
    // that keeps its top visible row in place while rows above it settle puts it back here, so
    // that growth above is not taken for text arriving below.
    void setAnchorKeeper(std::function<void()> keeper) { m_anchorKeeper = std::move(keeper); }

    // The scroll-phase callback: wheel and scroll bar drags arrive here too.
    void setScrollPhase(ScrollPhase phase);
    // Brings the end marker to the bottom edge (animated unless motion is reduced).
    void scrollToEnd();
    // Follows the end again, as the jump button does, without scrolling yet.
    void follow();
    // Eases the view to `offset` (kept within the content) over `ms` on `curve`; at once when
    // motion is reduced. Text arriving at the end while following takes over from it, and so
    // does the user scrolling.
    void glideTo(int offset, int ms, const QEasingCurve &curve);
    // Puts the end marker at the bottom edge at once, stopping any glide.
    void jumpToEnd();
    [[nodiscard]] StickToBottomProbe measure() const;

Q_SIGNALS:
    void policyChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void geometryChanged();
    void rangeChanged();
    void jump();
    void updateJumpButton();
    void placeJumpButton();

    QVBoxLayout *m_column = nullptr;
    QWidget *m_endMarker = nullptr;
    JumpToLatestButton *m_jumpButton = nullptr;
    QGraphicsOpacityEffect *m_jumpOpacity = nullptr;
    QPropertyAnimation *m_jumpFade = nullptr;
    QPropertyAnimation *m_scrollAnimation = nullptr;
    StickToBottomPolicy m_policy;
    std::optional<StickToBottomProbe> m_probe;
    std::function<void()> m_anchorKeeper;
    bool m_interacting = false;
    bool m_reduceMotion = false;
    // A glide of ours is moving the view: a move up then is not the user leaving the end.
    bool m_gliding = false;
    // Until the first show has settled, scrolling to the end is immediate.
    bool m_placing = true;
};

} // namespace quillary
