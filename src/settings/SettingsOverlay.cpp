/*
 * Dims the window behind a panel that a subclass hands over with setPanel() and places with
 * panelGeometry(), which is asked again on each show and resize. Escape and a left press outside
 * the panel both end in runClose().
 */
#include "settings/SettingsOverlay.h"

#include <QMouseEvent>
#include <QPainter>

namespace quillary {

SettingsOverlay::SettingsOverlay(std::function<void()> close, QWidget *parent)
    : SheetLayer(parent)
    , m_close(std::move(close))
{
}

void SettingsOverlay::setPanel(QWidget *panel)
{
    m_panel = panel;
}

void SettingsOverlay::runClose()
{
    if (m_close) {
        m_close();
    }
}

void SettingsOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 140));
}

void SettingsOverlay::mousePressEvent(QMouseEvent *event)
{
    // With no panel set, the whole layer counts as outside. Both sides of the test are in this
    // widget's coordinates.
    if (event->button() == Qt::LeftButton && (!m_panel || !m_panel->geometry().contains(event->position().toPoint()))) {
        runClose();
        event->accept();
        return;
    }
    SheetLayer::mousePressEvent(event);
}

void SettingsOverlay::resizeEvent(QResizeEvent *event)
{
    SheetLayer::resizeEvent(event);
    if (m_panel) {
        m_panel->setGeometry(panelGeometry());
    }
}

void SettingsOverlay::showEvent(QShowEvent *event)
{
    if (m_panel) {
        m_panel->setGeometry(panelGeometry());
    }
    SheetLayer::showEvent(event);
}

} // namespace quillary
