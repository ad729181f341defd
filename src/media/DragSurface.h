#pragma once

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillary {

// Tells a tap from a drag: a press that never moves more than 3 points on either axis is a
// tap; once it does, it is a drag for the rest of the press.
class DragTracker {
public:
    static constexpr qreal kSlop = 3;

    void press(QPointF screenPos);
    // The translation from the press while dragging; none before the slop is passed or
    // without a press.
    std::optional<QSizeF> move(QPointF screenPos);
    // True when the press was a tap.
    bool release();
    bool pressed() const { return m_start.has_value(); }

private:
    std::optional<QPointF> m_start;
    bool m_moved = false;
};

// The mouse layer of a floating card: begin on every press, drag with the translation, tap
// on a press that did not move.
class DragSurface : public QWidget {
    Q_OBJECT
public:
    explicit DragSurface(QWidget *parent = nullptr);

    std::function<void()> onBegin;
    std::function<void(QSizeF)> onDrag;
    std::function<void()> onTap;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    DragTracker m_tracker;
};

} // namespace quillary
