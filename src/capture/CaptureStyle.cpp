#include "CaptureStyle.h"

#include <QLabel>
#include <QPushButton>

namespace quillary::CaptureStyle {

QString css(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    setLabelColor(l, color);
    return l;
}

void setLabelColor(QLabel *label, const QColor &color)
{
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; border: none; }").arg(css(color)));
}

QPushButton *flatButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    styleFlatButton(button, color, Qt::transparent, Qt::transparent, 0, 0, 0);
    return button;
}

void styleFlatButton(QAbstractButton *button, const QColor &color, const QColor &fill, const QColor &border, int radius,
                     int padX, int padY)
{
    const QString borderRule = border.alpha() == 0 ? QStringLiteral("none")
                                                   : QStringLiteral("1px solid %1").arg(css(border));
    QColor disabled = color;
    disabled.setAlphaF(color.alphaF() * 0.5);
    const QString sheet = QStringLiteral("QPushButton, QToolButton { color: %1; background: %2; border: %3; "
                                         "border-radius: %4px; padding: %5px %6px; text-align: left; }"
                                         "QPushButton:disabled, QToolButton:disabled { color: %7; }")
                              .arg(css(color), css(fill), borderRule)
                              .arg(radius)
                              .arg(padY)
                              .arg(padX)
                              .arg(css(disabled));
    // The same sheet again would still polish and redraw the button.
    if (button->styleSheet() != sheet) {
        button->setStyleSheet(sheet);
    }
}

QWidget *rule(const QColor &color, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(css(color)));
    return line;
}

} // namespace quillary::CaptureStyle
