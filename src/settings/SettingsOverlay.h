#pragma once

#include "app/ui/SheetLayer.h"

#include <functional>

namespace quillary {

// A layer over the whole window: black at 55 % behind a centred panel. A click on the dim
// part (never inside the panel) and Escape run the close action. As every sheet, it holds the
// window's keyboard while it is up.
class SettingsOverlay : public SheetLayer {
    Q_OBJECT
public:
    SettingsOverlay(std::function<void()> close, QWidget *parent = nullptr);

    QWidget *panel() const { return m_panel; }
    // Runs the close action the overlay was given.
    void runClose();

protected:
    // The panel's rectangle in this widget for its size.
    virtual QRect panelGeometry() const = 0;
    void setPanel(QWidget *panel);
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void escapePressed() override { runClose(); }
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::function<void()> m_close;
    QWidget *m_panel = nullptr;
};

} // namespace quillary
