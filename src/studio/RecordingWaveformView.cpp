/*
 * Draws a row of level bars and eases them from one set of heights to the next. Setters store
 * their input and pass the resulting target to moveTo(), which jumps or starts the single
 * animation shared by all bars. Each animation step blends m_from and m_to into m_drawn, the only
 * heights that painting reads.
 */
#include "RecordingWaveformView.h"

#include <QPainter>

namespace quillary {

namespace {
constexpr QColor kWaveformBar{165, 182, 156};
}

RecordingWaveformView::RecordingWaveformView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(144, 144);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // One progress value serves all bars: from 26 to 76, t = 0.5 draws 51.
        const double t = value.toDouble();
        for (size_t i = 0; i < m_drawn.size(); ++i)
            m_drawn[i] = m_from[i] + (m_to[i] - m_from[i]) * t;
        update();
    });
}

RecordingWaveformView::Heights RecordingWaveformView::targetHeights() const
{
    if (!m_active)
        return m_idle;
    Heights heights{};
    // Levels are clamped first, so bars stay within 12 to 140: 0 gives 12, 0.5 gives 76, 1 gives
    // 140.
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = 12.0 + 128.0 * std::clamp(m_model.bars[i], 0.0, 1.0);
    return heights;
}

void RecordingWaveformView::setModel(const RecordingWaveformModel &model)
{
    if (model == m_model)
        return;
    // Stored even when inactive, so switching to active starts from the latest levels.
    m_model = model;
    if (m_active)
        moveTo(targetHeights(), 100);
}

void RecordingWaveformView::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    moveTo(targetHeights(), 200);
}

void RecordingWaveformView::setIdle(const Heights &idle)
{
    m_idle = idle;
    if (!m_active)
        moveTo(targetHeights(), 0);
}

void RecordingWaveformView::moveTo(const Heights &target, int durationMs)
{
    m_animation.stop();
    if (m_reduceMotion || durationMs <= 0 || !isVisible()) {
        m_drawn = target;
        m_to = target;
        update();
        return;
    }
    // Starting from the heights drawn now lets a new target interrupt a running animation without
    // a jump.
    m_from = m_drawn;
    m_to = target;
    m_animation.setDuration(durationMs);
    m_animation.start();
}

void RecordingWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kWaveformBar);
    const int count = int(m_drawn.size());
    // Seven bars take 56 plus 72 for the gaps, 128 in all, so a width of 144 starts them at x = 8.
    const double rowWidth = count * 8.0 + (count - 1) * 12.0;
    double x = (width() - rowWidth) / 2.0;
    const double middle = height() / 2.0;
    for (const double h : m_drawn) {
        painter.drawRoundedRect(QRectF(x, middle - h / 2.0, 8.0, h), 4.0, 4.0);
        x += 8.0 + 12.0;
    }
}

} // namespace quillary
