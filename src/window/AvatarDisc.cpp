/*
 * Paints a faint circle with a text centred in it, in a widget of fixed size, and repaints when
 * that text changes.
 */
#include "AvatarDisc.h"

#include "app/ui/Theme.h"

#include <QPainter>

#include <cmath>

namespace quillary {

AvatarDisc::AvatarDisc(QString initial, qreal size, QWidget *parent)
    : QWidget(parent)
    , m_initial(std::move(initial))
    , m_size(size)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

void AvatarDisc::setInitial(const QString &initial)
{
    if (m_initial != initial) {
        m_initial = initial;
        update();
    }
}

QSize AvatarDisc::sizeHint() const
{
    // Rounded up so that a fractional size is not clipped: 28.5 gives a 29 pixel square.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void AvatarDisc::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The disc keeps its exact size and is centred in the rounded square; at 28.5 in 29 that
    // leaves 0.25 on each side.
    const QRectF disc((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
    QColor fill = Theme::ink;
    fill.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    painter.setFont(Theme::displayFont(m_size * 0.5, MDFontWeight::medium));
    painter.setPen(Theme::ink);
    painter.drawText(disc, Qt::AlignCenter, m_initial);
}

} // namespace quillary
