#pragma once

#include <QTimer>
#include <QWidget>

namespace quillary {

// The small turning arc shown while something is on its way; it turns only while shown.
class ArcSpinner : public QWidget {
public:
    explicit ArcSpinner(QWidget *parent = nullptr, int side = 20);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace quillary
