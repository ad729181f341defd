/*
 * Paints a one-line label whose digits each fill a cell of equal width. The text is cut into digit
 * and non-digit runs; textWidth adds up their widths for the size hints, and paintEvent walks the
 * same runs to place them. Both must measure alike, or the label would be cut off or leave a gap.
 * When eliding is on and the width is too small, painting takes a simpler path without cells.
 */
#include "app/ui/Dateline.h"

#include "app/ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quillary {

namespace {

struct Run {
    QString text;
    bool digits = false;
};

// Digit runs and the text between them. The font of this Qt cannot switch on tabular
// figures, so digits are set one per cell of the widest digit's advance instead.
QList<Run> splitDigits(const QString &text)
{
    QList<Run> runs;
    for (const QChar c : text) {
        const bool digit = c.isDigit();
        // A new run starts whenever the kind changes: "May 12" becomes "May " and "12", and an
        // empty text gives no runs.
        if (runs.isEmpty() || runs.last().digits != digit) {
            runs.append(Run{QString(), digit});
        }
        runs.last().text.append(c);
    }
    return runs;
}

qreal digitCell(const QFontMetricsF &metrics)
{
    // Measured with the label's own metrics, so the cell includes the letter spacing.
    qreal widest = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d) {
        widest = std::max(widest, metrics.horizontalAdvance(QChar(d)));
    }
    return widest;
}

} // namespace

Dateline::Dateline(const QString &text, const QColor &color, qreal size, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color)
    , m_size(size)
{
    // Needs m_size, which is set by then; measuring and painting both read this font back through
    // font().
    setFont(labelFont());
    setAccessibleName(text.toUpper());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QFont Dateline::labelFont() const
{
    QFont font = Theme::textFont(m_size, MDFontWeight::regular);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.12 * m_size);
    return font;
}

void Dateline::setText(const QString &text)
{
    if (m_text == text) {
        return;
    }
    m_text = text;
    // Set again in capitals to match what is shown, while m_text keeps its case.
    setAccessibleName(text.toUpper());
    updateGeometry();
    update();
}

qreal Dateline::textWidth() const
{
    const QFontMetricsF metrics(font());
    const qreal cell = digitCell(metrics);
    qreal width = 0;
    for (const Run &run : splitDigits(m_text)) {
        // "May 12" is as wide as the advance of "May " plus two cells, whichever digits it holds.
        width += run.digits ? cell * run.text.size() : metrics.horizontalAdvance(run.text);
    }
    return width;
}

QSize Dateline::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(textWidth())), static_cast<int>(std::ceil(metrics.height()))};
}

QSize Dateline::minimumSizeHint() const
{
    if (!m_elides) {
        return sizeHint();
    }
    const QFontMetricsF metrics(font());
    // Taking the smaller width keeps a text narrower than the ellipsis, or an empty one, from
    // asking for more than its size hint.
    return {static_cast<int>(std::ceil(std::min(textWidth(), metrics.horizontalAdvance(QStringLiteral("\u2026"))))),
            static_cast<int>(std::ceil(metrics.height()))};
}

void Dateline::setElides(bool elides)
{
    if (m_elides == elides) {
        return;
    }
    m_elides = elides;
    // The minimum width depends on this flag, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void Dateline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(m_color);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const qreal cell = digitCell(metrics);
    // Centres the line in the widget: for a height of 20, a line of 14 and an ascent of 11 the
    // baseline is at 3 + 11 = 14.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    if (m_elides && textWidth() > width()) {
        // Too narrow for the whole text: it ends in "…", its digits in their natural widths.
        painter.drawText(QPointF(0, baseline), metrics.elidedText(m_text, Qt::ElideRight, width()));
        return;
    }
    qreal x = 0;
    for (const Run &run : splitDigits(m_text)) {
        if (!run.digits) {
            painter.drawText(QPointF(x, baseline), run.text);
            x += metrics.horizontalAdvance(run.text);
            continue;
        }
        for (const QChar digit : run.text) {
            const qreal advance = metrics.horizontalAdvance(digit);
            // A narrow digit sits in the middle of its cell: an advance of 5 in a cell of 8 starts
            // 1.5 in, and x still moves on by 8.
            painter.drawText(QPointF(x + (cell - advance) / 2, baseline), QString(digit));
            x += cell;
        }
    }
}

} // namespace quillary
