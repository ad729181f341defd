#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>

namespace quillary {

// The small bar on the selected row's bottom border or the selected column's right border of
// the table grid. Dragging it reports the distance moved along its axis on every movement
// (update) and once more on release (commit); it follows the pointer along that axis only.
class GridResizeHandle : public QWidget {
public:
    GridResizeHandle(bool row, std::function<void(qreal)> update, std::function<void(qreal)> commit,
                     QWidget *parent = nullptr);

    [[nodiscard]] bool isRowHandle() const { return m_row; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    [[nodiscard]] qreal distance(const QPointF &windowPoint) const;

    bool m_row;
    std::function<void(qreal)> m_commit;
    std::function<void(qreal)> m_update;
    QPointF m_origin;
    QRect m_originalFrame;
    bool m_pressed = false;
};

} // namespace quillary
