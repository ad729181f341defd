#include "settings/SettingsOverlay.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace quillary {

SettingsOverlay::SettingsOverlay(std::function<void()> close, QWidget *parent)
    : QWidget(parent)
    , m_close(std::move(close))
{
    // The page below cannot be used while the overlay is up.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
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
    if (event->button() == Qt::LeftButton && (!m_panel || !m_panel->geometry().contains(event->position().toPoint()))) {
        runClose();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SettingsOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        runClose();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_panel) {
        m_panel->setGeometry(panelGeometry());
    }
}

void SettingsOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_panel) {
        m_panel->setGeometry(panelGeometry());
    }
    setFocus(Qt::OtherFocusReason);
}

} // namespace quillary
