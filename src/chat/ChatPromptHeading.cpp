#include "ChatPromptHeading.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

namespace quillary {

namespace {

// Greedy wrapping of words at width: the words that start each line.
QList<int> promptLineStarts(const QStringList &words, const QFontMetrics &metrics, int width)
{
    QList<int> starts{0};
    QString line;
    for (int i = 0; i < words.size(); ++i) {
        const QString candidate = line.isEmpty() ? words.at(i) : line + QLatin1Char(' ') + words.at(i);
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
            starts.append(i);
            line = words.at(i);
        } else {
            line = candidate;
        }
    }
    return starts;
}

} // namespace

ChatPromptHeading::ChatPromptHeading(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

void ChatPromptHeading::setHeading(const QString &heading)
{
    m_heading = heading;
    relayout();
}

QString ChatPromptHeading::evenLines(const QString &heading, const QFont &font, int width)
{
    const QFontMetrics metrics(font);
    const QStringList words = heading.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (width <= 0 || words.size() < 2 || metrics.horizontalAdvance(heading) <= width) {
        return heading;
    }
    const qsizetype lines = promptLineStarts(words, metrics, width).size();
    // The narrowest width that still needs no more lines than the full width does.
    int low = 1;
    int high = width;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (promptLineStarts(words, metrics, middle).size() <= lines) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    QList<int> starts = promptLineStarts(words, metrics, high);
    // Balancing can still leave one long word alone on the last line ("What's on / your mind
    // this / afternoon?"): the line before gives it its last word where the two still fit.
    const qsizetype last = starts.size() - 1;
    if (last >= 1 && starts.at(last) == words.size() - 1 && starts.at(last) - starts.at(last - 1) >= 2 &&
        metrics.horizontalAdvance(words.at(words.size() - 2) + QLatin1Char(' ') + words.last()) <= width) {
        --starts[last];
    }
    QStringList broken;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts.at(i + 1) : int(words.size());
        broken.append(words.mid(starts.at(i), end - starts.at(i)).join(QLatin1Char(' ')));
    }
    return broken.join(QLatin1Char('\n'));
}

void ChatPromptHeading::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) {
        relayout();
    }
}

void ChatPromptHeading::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        relayout();
    }
}

void ChatPromptHeading::relayout()
{
    const QString shown = evenLines(m_heading, font(), contentsRect().width());
    if (shown != text()) {
        setText(shown);
    }
}

} // namespace quillary
