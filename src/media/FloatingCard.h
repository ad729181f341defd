#pragma once

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace quillary {

class DragSurface;

// Paints the soft shadow and rounded border that the floating card and the dock share.
void paintFloatingChrome(QPainter &painter, const QRectF &card, const QColor &fill);

// A draggable floating card around a content view: a tap runs onTap, a drag moves the card by
// its offset (kept 8 points inside the container), and a close button shows while the pointer
// is over the card.
class FloatingCard : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kMargin = 8;
    static constexpr int kShadowMargin = 24;
    static constexpr qreal kCornerRadius = 12;

    FloatingCard(QWidget *content, QSize cardSize, QWidget *parent = nullptr);

    // The offset that keeps the card inside container; cardFrame is where it is now with
    // currentOffset applied. An unmeasured card (width 0) or no container takes the proposal.
    static QSizeF clampedOffset(QSizeF proposed, const QRectF &cardFrame, QSizeF currentOffset,
                                const std::optional<QRectF> &container);

    // The card's own frame in its parent's coordinates (without the shadow margin).
    QRectF cardFrame() const;
    // Places the card's frame at topLeft (parent coordinates).
    void placeCard(QPointF topLeft);
    QWidget *content() const { return m_content; }
    bool closeButtonVisible() const;

    std::function<void()> onClose;
    std::function<void()> onTap;
    // Asks for a new offset; the owner clamps and applies it to every card.
    std::function<void(QSizeF base, QSizeF translation)> onDragOffset;
    std::function<QSizeF()> currentOffset;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setHovering(bool hovering);

    QWidget *m_content;
    DragSurface *m_drag;
    QToolButton *m_close;
    QSize m_cardSize;
    QSizeF m_dragBase{0, 0};
};

} // namespace quillary
