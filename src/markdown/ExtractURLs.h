#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace quillary {

// Text utilities of the note format. Pure functions; they may run on any thread.

// The web addresses in pasted or typed text, in order of first appearance, without duplicates.
// Bare host names with a path and "www." names get "https://" in front.
[[nodiscard]] QStringList extractURLs(const QString &text);

// One raw table cell as the plain text a table shows: "<br>" is a line break, escapes show
// the character they escape, and the inline mark delimiters are gone.
[[nodiscard]] QString tableCellDisplayText(QStringView cell);

// One table row line as display cells: cut at every pipe that is not escaped, trimmed, an
// empty first and last cell dropped.
[[nodiscard]] QStringList tableRowDisplayCells(QStringView line);

} // namespace quillary
