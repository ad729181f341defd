/*
 * Draws the small parts of the import sheet and words its labels. The functions keep no state
 * between calls: colours and fonts come from Theme, counts from the importer passed in. The two
 * painting functions save the painter and restore it, so a caller's pen, brush and font survive.
 * Badge text, size and painting are separate steps, so a caller can measure a badge before
 * choosing its x.
 */
#include "import/ImportSheetStyle.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace quillary {

namespace ImportSheetStyle {

namespace {

QString plural(qint64 count, const char *word)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(word)).arg(count == 1 ? QString() : QStringLiteral("s"));
}

// Style sheet form of a colour that keeps its alpha, which QColor::name() drops by default.
QString rgba(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

} // namespace

QColor red(qreal opacity)
{
    QColor color(255, 69, 58);
    color.setAlphaF(float(opacity));
    return color;
}

void paintCheckbox(QPainter &painter, const QPointF &topLeft, bool checked, bool mixed)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool filled = checked || mixed;
    const QRectF box(topLeft, QSizeF(kCheckboxSize, kCheckboxSize));
    // The 1-point border lies inside the square.
    painter.setPen(QPen(filled ? Theme::accent : Theme::lineStrong, 1));
    painter.setBrush(filled ? QBrush(Theme::accent) : QBrush(Qt::NoBrush));
    // A stroke is centred on its path, so insetting by half the pen's width makes it cover 0 to 14
    // instead of -0.5 to 14.5.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
    // Checked wins when both flags are set.
    if (checked) {
        paintGlyph(painter, Glyph::check, QRectF(box.center() - QPointF(5, 5), QSizeF(10, 10)), Qt::white);
    } else if (mixed) {
        painter.fillRect(QRectF(box.center() - QPointF(3.5, 0.75), QSizeF(7, 1.5)), Qt::white);
    }
    painter.restore();
}

QFont badgeFont()
{
    return Theme::textFont(10);
}

// Leaves 6 points at each side of the text and 2 above and below. Measured in the font paintBadge
// draws with, so both must keep using badgeFont().
QSizeF badgeSize(const QString &text)
{
    const QFontMetricsF metrics(badgeFont());
    return {metrics.horizontalAdvance(text) + 12, metrics.height() + 4};
}

void paintBadge(QPainter &painter, qreal x, qreal centreY, const QString &text, bool highlighted)
{
    const QSizeF size = badgeSize(text);
    const QRectF capsule(x, centreY - size.height() / 2, size.width(), size.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A copy, so halving the alpha below leaves the theme's tint as it is.
    QColor fill = highlighted ? Theme::accentTint : Theme::surface;
    if (highlighted)
        fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setFont(badgeFont());
    // The capsule was filled with no pen; text is drawn with the pen, so one has to be set again
    // here.
    painter.setPen(highlighted ? Theme::accentBright : Theme::muted);
    painter.drawText(capsule, Qt::AlignCenter, text);
    painter.restore();
}

QString badgeText(AppleNotesImporter::NoteState state)
{
    using State = AppleNotesImporter::NoteState;
    switch (state) {
    case State::newNote:
        return QStringLiteral("new");
    case State::changed:
        return QStringLiteral("changed");
    case State::editedHere:
        return QStringLiteral("edited here");
    case State::imported:
        return QStringLiteral("imported");
    case State::deleted:
        return QStringLiteral("deleted here");
    case State::inProgress:
        return QStringLiteral("importing");
    }
    // Reached only by a value that has no case above.
    return QString();
}

QPushButton *primaryButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFont(Theme::displayFont(14, MDFontWeight::medium));
    button->setCursor(Qt::PointingHandCursor);
    QColor faded = Theme::accent;
    faded.setAlphaF(0.5f);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px;"
                                         " padding: 8px 16px; }"
                                         "QPushButton:disabled { color: rgba(255, 255, 255, 0.5); background: %2; }")
                              .arg(Theme::accent.name(), rgba(faded)));
    return button;
}

// Only red, green and blue of the colour reach the style sheet, so a translucent colour shows
// opaque. Hovering raises its brightness by a quarter.
QPushButton *plainButton(const QString &title, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; }"
                                         "QPushButton:hover { color: %2; }")
                              .arg(color.name(), color.lighter(125).name()));
    return button;
}

QString summaryText(const AppleNotesImporter &importer)
{
    using State = AppleNotesImporter::NoteState;
    qint64 rows = 0;
    for (const AppleNotesImporter::FolderGroup &group : importer.groups())
        rows += group.notes.size();
    QStringList parts{plural(rows, "note") + QStringLiteral(" in ") + plural(importer.groups().size(), "folder")};
    // The order here is the order in the line. Notes in other states count in the total but get no
    // part of their own, so the parts may add up to less. The labels repeat those of badgeText and
    // should change with them.
    const struct {
        State state;
        const char *label;
    } counted[] = {{State::newNote, "new"}, {State::changed, "changed"}, {State::editedHere, "edited here"}};
    for (const auto &c : counted) {
        if (const qint64 n = importer.count(c.state); n > 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(QLatin1String(c.label));
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString skippedText(const AppleNotesImporter::Skipped &skipped)
{
    QStringList parts;
    if (skipped.locked > 0)
        parts << QStringLiteral("%1 locked").arg(skipped.locked);
    if (skipped.empty > 0)
        parts << QStringLiteral("%1 empty").arg(skipped.empty);
    if (skipped.undecodable > 0)
        parts << QStringLiteral("%1 unreadable").arg(skipped.undecodable);
    // The conditional binds looser than +, so " skipped" joins only a list that has parts: 2
    // locked and 3 undecodable give "2 locked, 3 unreadable skipped".
    return parts.isEmpty() ? QString() : parts.join(QStringLiteral(", ")) + QStringLiteral(" skipped");
}

QString importTitle(qsizetype selected)
{
    return selected == 0 ? QStringLiteral("Import") : QStringLiteral("Import %1").arg(selected);
}

QString dateText(const QDateTime &moment)
{
    // Converted to local time before the date is taken: 23:30 UTC on May 3 is May 4 at UTC+2. The
    // locale supplies the month's name, while the pattern fixes the order.
    return QLocale().toString(moment.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

} // namespace ImportSheetStyle

} // namespace quillary
