/*
 * Paints a phrase twice, first in the muted colour and then with a gradient pen that forms the
 * moving highlight. The timer does no more than ask for a repaint; paintEvent reads the clock,
 * turns the time into a phase and the phase into the band's place, so a late or lost frame does
 * not slow the sweep. Showing, hiding and the motion setting all go through updateTimer. A new
 * phrase is announced at once while the line is visible, otherwise when it is next shown.
 */
#include "BotStatusLine.h"

#include "app/ui/MotionPrefs.h"
#include "app/ui/Theme.h"
#include "platform/Clock.h"

#include <QAccessible>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace quillary {
namespace {
// Measuring and painting share these flags, so the text wraps where it was measured to wrap.
constexpr int kStatusFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
} // namespace

BotStatusLine::BotStatusLine(const QString &phrase, QWidget *parent)
    : QWidget(parent)
    , m_phrase(phrase)
{
    setObjectName(QStringLiteral("botStatusLine"));
    setFont(Theme::displayFont(14));
    setAccessibleName(phrase);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_frames.setTimerType(Qt::PreciseTimer);
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    MotionPrefs::shared().follow(this, [this](bool reduce) { setReduceMotion(reduce); });
}

double BotStatusLine::phaseAt(double secondsSinceReference)
{
    // fmod keeps the sign of its input, so times before the reference need the shift below: 4.0 s
    // gives 0.5, and -0.4 s gives -0.25, which becomes 0.75.
    double phase = std::fmod(secondsSinceReference, kCycleSeconds) / kCycleSeconds;
    if (phase < 0) {
        phase += 1;
    }
    // Adding 1 to a tiny negative phase can round to exactly 1, which is outside the range, so it
    // becomes 0.
    return phase >= 1 ? 0 : phase;
}

void BotStatusLine::setPhrase(const QString &phrase)
{
    if (phrase == m_phrase) {
        return;
    }
    m_phrase = phrase;
    setAccessibleName(phrase);
    updateGeometry();
    update();
    if (isVisible()) {
        announce();
    }
}

void BotStatusLine::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion) {
        return;
    }
    m_reduceMotion = reduce;
    updateTimer();
    update();
}

void BotStatusLine::updateTimer()
{
    // Both event handlers call this after Qt has updated isVisible(), so the timer's state follows
    // from these two conditions alone.
    const bool run = isVisible() && !m_reduceMotion;
    if (run && !m_frames.isActive()) {
        m_frames.start();
    } else if (!run && m_frames.isActive()) {
        m_frames.stop();
    }
}

void BotStatusLine::announce()
{
    // Showing the line again with an unchanged phrase is not announced twice. m_everShown lets a
    // first phrase through even if it equals the initial m_announced.
    if (m_announced == m_phrase && m_everShown) {
        return;
    }
    m_everShown = true;
    m_announced = m_phrase;
    ++m_announcements;
    // No announcement call in this toolkit: a name change is what screen readers hear.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

double BotStatusLine::nowSeconds() const
{
    const Clock &clock = m_clock ? *m_clock : Clock::shared();
    // The offset is taken off in whole milliseconds before the division, so the fraction of a
    // second that moves the sweep is kept.
    return double(clock.now().toMSecsSinceEpoch() - kReferenceOffsetSeconds * 1000) / 1000.0;
}

QSize BotStatusLine::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The box is wide enough that an ordinary phrase stays on one line; an empty phrase still gets
    // the height of one line.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, 10000, 10000), kStatusFlags, m_phrase);
    return {bounds.width() + 1, qMax(bounds.height(), metrics.height())};
}

QSize BotStatusLine::minimumSizeHint() const
{
    return {0, QFontMetrics(font()).height()};
}

int BotStatusLine::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    return qMax(metrics.boundingRect(QRect(0, 0, qMax(1, width), 100000), kStatusFlags, m_phrase).height(), metrics.height());
}

void BotStatusLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Theme::muted);
    QRect textBounds;
    painter.drawText(rect(), kStatusFlags, m_phrase, &textBounds);
    // With reduced motion the muted text is the whole picture, and m_paintedPhase keeps its last
    // value.
    if (m_reduceMotion) {
        return;
    }
    const double phase = phaseAt(nowSeconds());
    m_paintedPhase = phase;
    const qreal width = textBounds.width();
    // For a text 200 wide the band runs from -180 to 0 at phase 0, from 20 to 200 at 0.5, and
    // starts near 220 as the phase nears 1. It lies outside the text at both ends, so the jump
    // back to phase 0 is not seen.
    const qreal left = textBounds.left() + bandLeft(phase) * width;
    QColor clear = Theme::ink;
    clear.setAlpha(0);
    // The band's ends are clear and the gradient pads, so only the band shows; drawn as the
    // text's own pen, it lights the letters and nothing between them.
    QLinearGradient band(QPointF(left, 0), QPointF(left + kBandWidth * width, 0));
    band.setColorAt(0, clear);
    band.setColorAt(0.5, Theme::ink);
    band.setColorAt(1, clear);
    painter.setPen(QPen(QBrush(band), 1));
    painter.drawText(rect(), kStatusFlags, m_phrase);
}

void BotStatusLine::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
    announce();
}

void BotStatusLine::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

} // namespace quillary
