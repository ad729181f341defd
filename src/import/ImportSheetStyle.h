#pragma once

#include "import/NotesImporter.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;
class QPushButton;
class QWidget;

namespace quillary {

// The import sheet's shared drawing and texts: the checkbox glyph, the state badges, the
// filled and plain buttons, and the lines built from the importer's counts. Main thread only.
namespace ImportSheetStyle {

// The red of failure texts, at the given opacity.
[[nodiscard]] QColor red(qreal opacity);

// The 14 × 14 checkbox of rows and folders, drawn in `box`'s top-left corner.
void paintCheckbox(QPainter &painter, const QPointF &topLeft, bool checked, bool mixed);
inline constexpr qreal kCheckboxSize = 14;

// A capsule badge: its size, and drawn with its left edge at x, centred on centreY.
[[nodiscard]] QFont badgeFont();
[[nodiscard]] QSizeF badgeSize(const QString &text);
void paintBadge(QPainter &painter, qreal x, qreal centreY, const QString &text, bool highlighted);
[[nodiscard]] QString badgeText(AppleNotesImporter::NoteState state);

// The sheet's filled button (white display 14 medium on the accent, 16 × 8 padding, radius 6;
// half opacity while disabled) and a plain text button.
[[nodiscard]] QPushButton *primaryButton(const QString &title, QWidget *parent);
[[nodiscard]] QPushButton *plainButton(const QString &title, const QFont &font, const QColor &color, QWidget *parent);

// "12 notes in 3 folders · 2 new · 1 changed · 1 edited here", over every row.
[[nodiscard]] QString summaryText(const AppleNotesImporter &importer);
// "2 locked, 1 empty skipped"; empty when nothing locked or empty was skipped.
[[nodiscard]] QString skippedText(const AppleNotesImporter::Skipped &skipped);
// "Import" or "Import 12".
[[nodiscard]] QString importTitle(qsizetype selected);
// "May 3, 2024" in the user's language.
[[nodiscard]] QString dateText(const QDateTime &moment);

} // namespace ImportSheetStyle

} // namespace quillary
