#pragma once

#include <QList>
#include <QString>

// Text counted and cut by user-visible character (grapheme cluster), so a limit is never
// judged by UTF-16 units and no cut splits a character.
namespace quillary::Graphemes {

qsizetype count(const QString &text);
// The first `count` characters: the whole text when it has no more, nothing for count <= 0.
QString left(const QString &text, qsizetype count);
// Where each character ends, in UTF-16 units, in order (empty for empty text).
QList<qsizetype> ends(const QString &text);
// The character boundary at `position`, or the nearest one before / after it.
qsizetype boundaryAtOrBefore(const QString &text, qsizetype position);
qsizetype boundaryAtOrAfter(const QString &text, qsizetype position);

} // namespace quillary::Graphemes
