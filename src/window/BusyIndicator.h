#pragma once

#include <QWidget>

class QTimer;

namespace quillary {

// The indeterminate spinner: twelve spokes whose brightness turns around the circle.
// It animates only while visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr, int diameter = 32);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    int m_diameter;
    int m_step = 0;
};

} // namespace quillary
