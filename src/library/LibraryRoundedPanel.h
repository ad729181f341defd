#pragma once

#include <QColor>
#include <QWidget>

namespace quillary {

// A rounded rectangle filled with one colour and stroked inside its edge with a 1-point
// border: the sort menu's panel, the search box, the Trash banner.
class LibraryRoundedPanel : public QWidget {
    Q_OBJECT
public:
    LibraryRoundedPanel(qreal radius, const QColor &fill, const QColor &border, QWidget *parent = nullptr);

    void setBorder(const QColor &border);
    [[nodiscard]] const QColor &border() const { return m_border; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_border;
};

} // namespace quillary
