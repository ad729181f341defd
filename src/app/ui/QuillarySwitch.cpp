#include "app/ui/QuillarySwitch.h"

#include "app/ui/MotionPrefs.h"

#include "app/ui/Theme.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillary {

QuillarySwitch::Metrics QuillarySwitch::metrics(Size size)
{
    if (size == Size::compact) {
        return {QSizeF(24, 14), 8, 3, 6, 22};
    }
    return {QSizeF(34, 20), 14, 3, 8, 36};
}

QuillarySwitch::QuillarySwitch(const QString &label, Size size, QWidget *parent)
    : QAbstractButton(parent)
    , m_size(size)
    , m_animation(this, "knobPosition")
{
    setText(label);
    setCheckable(true);
    // Tab focus only, so a click does not leave a focus ring behind; Space toggles.
    setFocusPolicy(Qt::TabFocus);
    setFont(labelFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation.setDuration(140);
    MotionPrefs::shared().follow(this, [this](bool reduce) { m_reduceMotion = reduce; });
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
}

QFont QuillarySwitch::labelFont() const
{
    return m_size == Size::compact ? Theme::textFont(12, MDFontWeight::regular)
                                   : Theme::displayFont(13, MDFontWeight::regular);
}

int QuillarySwitch::labelWidth() const
{
    return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
}

void QuillarySwitch::setKnobPosition(qreal position)
{
    m_knobPosition = position;
    update();
}

bool QuillarySwitch::isAnimating() const
{
    return m_animation.state() == QAbstractAnimation::Running;
}

QSize QuillarySwitch::sizeHint() const
{
    const Metrics m = metrics(m_size);
    const int height = std::max({static_cast<int>(m.minimumHeight), QFontMetrics(font()).height(),
                                 static_cast<int>(std::ceil(m.track.height()))});
    const int width = labelWidth() + static_cast<int>(std::ceil(m.gap + m.track.width()));
    return {width, height};
}

QSize QuillarySwitch::minimumSizeHint() const
{
    const Metrics m = metrics(m_size);
    return {static_cast<int>(std::ceil(m.gap + m.track.width())), sizeHint().height()};
}

QRectF QuillarySwitch::trackRect() const
{
    const Metrics m = metrics(m_size);
    // The track keeps its size; a row narrower than its hint truncates the label instead.
    const qreal x = width() - m.track.width();
    return {x, (height() - m.track.height()) / 2, m.track.width(), m.track.height()};
}

QRectF QuillarySwitch::knobRect() const
{
    const Metrics m = metrics(m_size);
    const QRectF track = trackRect();
    const qreal travel = track.width() - 2 * m.inset - m.knob;
    return {track.x() + m.inset + travel * m_knobPosition, track.y() + m.inset, m.knob, m.knob};
}

bool QuillarySwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void QuillarySwitch::nextCheckState()
{
    // Taken before the state changes: a Qt that reports this change through checkStateSet()
    // as well would already have moved the knob to its end.
    const qreal from = m_knobPosition;
    QAbstractButton::nextCheckState();
    const qreal target = isChecked() ? 1.0 : 0.0;
    m_animation.stop();
    if (m_reduceMotion) {
        setKnobPosition(target);
        return;
    }
    m_animation.setStartValue(from);
    m_animation.setEndValue(target);
    m_animation.start();
}

void QuillarySwitch::checkStateSet()
{
    QAbstractButton::checkStateSet();
    m_animation.stop();
    setKnobPosition(isChecked() ? 1.0 : 0.0);
}

void QuillarySwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const Metrics m = metrics(m_size);
    const QRectF track = trackRect();

    painter.setFont(font());
    painter.setPen(m_size == Size::compact ? Theme::muted : Theme::ink);
    const QRectF labelBox(0, 0, std::max(0.0, track.x() - m.gap), height());
    // Elided only when the row is narrower than its hint: at the hint's whole-pixel width a
    // fractional advance must not cost the label its last letters.
    const QFontMetricsF metrics(font());
    const QString label = metrics.horizontalAdvance(text()) <= labelBox.width() + 0.5
        ? text()
        : metrics.elidedText(text(), Qt::ElideRight, labelBox.width());
    painter.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, label);

    // The colours change with the knob: blended by its position so they move together.
    const qreal t = m_knobPosition;
    auto blend = [t](const QColor &off, const QColor &on) {
        return QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * t, off.greenF() + (on.greenF() - off.greenF()) * t,
                                off.blueF() + (on.blueF() - off.blueF()) * t, off.alphaF() + (on.alphaF() - off.alphaF()) * t);
    };
    QColor clearInk = Theme::ink;
    clearInk.setAlpha(0);
    const qreal radius = track.height() / 2;
    // The 1-pixel border is drawn inside the track's outline.
    const QRectF border = track.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(blend(Theme::faint, Theme::ink), 1));
    painter.setBrush(blend(clearInk, Theme::ink));
    painter.drawRoundedRect(border, radius - 0.5, radius - 0.5);

    painter.setPen(Qt::NoPen);
    painter.setBrush(blend(Theme::muted, Theme::canvas));
    painter.drawEllipse(knobRect());

    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        QPen focus(Theme::accentBright, 1);
        painter.setPen(focus);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }
}

} // namespace quillary
