#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

namespace quillary {

// Small helpers the capture views share to draw text and buttons in the theme.
namespace CaptureStyle {

// "rgba(r, g, b, a)" for a style sheet.
QString css(const QColor &color);
// A label in font and colour, on a clear background.
QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
void setLabelColor(QLabel *label, const QColor &color);
// A flat button: text in font and colour, no chrome, padding as given, an optional fill and
// border, rounded by radius. Its whole rectangle takes the click.
QPushButton *flatButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
void styleFlatButton(QAbstractButton *button, const QColor &color, const QColor &fill, const QColor &border, int radius,
                     int padX, int padY);
// A 1 px horizontal rule in colour.
QWidget *rule(const QColor &color, QWidget *parent = nullptr);

} // namespace CaptureStyle
} // namespace quillary
