/*
 * Walks text with Qt's grapheme boundary finder to count, cut and locate user-visible characters.
 * Each call builds its own finder, so nothing is shared between calls. Positions are UTF-16
 * offsets, while counts are in characters.
 */
#include "Graphemes.h"

#include <QTextBoundaryFinder>

namespace quillary::Graphemes {

qsizetype count(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype counted = 0;
    // The finder starts at 0, so each step lands on one character's end; empty text gives -1 at
    // once.
    while (finder.toNextBoundary() != -1) {
        ++counted;
    }
    return counted;
}

QString left(const QString &text, qsizetype count)
{
    if (count <= 0) {
        return QString();
    }
    // Fewer UTF-16 units than the limit can never hold more characters than it.
    if (text.size() <= count) {
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    qsizetype end = -1;
    while ((end = finder.toNextBoundary()) != -1) {
        // For "e", a combining acute, "x", "y" and a count of 2, the boundaries 2 and 3 are
        // visited and three units are returned.
        if (++taken == count) {
            return text.left(end);
        }
    }
    // Reached when the text has more units than the limit but fewer characters.
    return text;
}

QList<qsizetype> ends(const QString &text)
{
    QList<qsizetype> found;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = -1;
    while ((end = finder.toNextBoundary()) != -1) {
        found.append(end);
    }
    return found;
}

qsizetype boundaryAtOrBefore(const QString &text, qsizetype position)
{
    if (position <= 0) {
        return 0;
    }
    if (position >= text.size()) {
        return text.size();
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    if (finder.isAtBoundary()) {
        return position;
    }
    // Inside a surrogate pair at units 0 and 1, position 1 moves back to 0.
    const qsizetype before = finder.toPreviousBoundary();
    return before < 0 ? 0 : before;
}

qsizetype boundaryAtOrAfter(const QString &text, qsizetype position)
{
    if (position <= 0) {
        return 0;
    }
    if (position >= text.size()) {
        return text.size();
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    if (finder.isAtBoundary()) {
        return position;
    }
    const qsizetype after = finder.toNextBoundary();
    return after < 0 ? text.size() : after;
}

} // namespace quillary::Graphemes
