#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace quillary {

// Where a popover of size goes for a line of text, all in global coordinates: gap below the
// line at its left edge; above the line when below it would pass the area's bottom; then
// moved in to keep margin from the area's edges. An invalid area bounds nothing.
[[nodiscard]] QRect popoverFrame(const QRect &line, QSize size, const QRect &area, int gap, int margin);

// The area the popovers of widget stay in: its window, as far as the screen shows it.
[[nodiscard]] QRect popoverArea(const QWidget *widget);

} // namespace quillary
