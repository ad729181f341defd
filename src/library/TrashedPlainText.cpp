/*
 * Shows a long plain text as a column of separate text widgets, so that it need not be laid out in
 * one go. The constructor cuts overlong pieces further, notes which parts begin a line, and
 * measures the font and line lengths. makePiece builds the widget of one part, while
 * estimatedHeight works from those measurements without any widget.
 */
#include "library/TrashedPlainText.h"

#include "markdown/SelectableText.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

// The most units of one line a piece holds: laying a piece out is one pass of the window's.
constexpr qsizetype kTrashedLinePart = 4000;

// Shared by the pieces and the constructor's measuring line, so that both are laid out alike.
void trashedStyleText(SelectableText *text, const QFont &font, const QColor &color)
{
    text->setFont(font);
    text->setTextColor(color);
}

} // namespace

TrashedPlainTextView::TrashedPlainTextView(const QList<QString> &pieces, const QFont &font, const QColor &color,
                                           QAbstractScrollArea *scroller, QWidget *parent)
    : ScrolledPieceColumn(scroller, parent)
    , m_font(font)
    , m_color(color)
{
    for (const QString &piece : pieces) {
        // A long line is cut after a space where it has one, so that it breaks where a wrap might.
        qsizetype start = 0;
        // A line of 9000 units without spaces becomes parts of 4000, 4000 and 1000, of which only
        // the first is marked as starting a line.
        while (piece.size() - start > kTrashedLinePart) {
            // The cut falls after the space, which stays with the earlier part, so no character is
            // lost. A result at or before start means this stretch has no space.
            qsizetype cut = piece.lastIndexOf(QLatin1Char(' '), start + kTrashedLinePart - 1) + 1;
            if (cut <= start) {
                cut = start + kTrashedLinePart;
                // Cutting here would split a surrogate pair, so the whole pair moves to the next
                // part.
                if (piece.at(cut - 1).isHighSurrogate()) {
                    --cut;
                }
            }
            m_startsLine.push_back(start == 0);
            m_pieces.append(piece.mid(start, cut - start));
            start = cut;
        }
        m_startsLine.push_back(start == 0);
        m_pieces.append(start == 0 ? piece : piece.mid(start));
    }
    setFont(font);

    // The height of a line, laid out as a piece's are.
    SelectableText line;
    trashedStyleText(&line, m_font, m_color);
    line.setPlainText(QStringLiteral("x"));
    m_lineHeight = std::max(1, line.heightForWidth(10000));

    // An average over real text suits its script better than the font's own average, which serves
    // only when there is nothing to measure and the division would be by zero.
    const QString sample = m_pieces.isEmpty() ? QString() : m_pieces.first().left(4000);
    m_advance = sample.isEmpty() ? QFontMetricsF(m_font).averageCharWidth()
                                 : QFontMetricsF(m_font).horizontalAdvance(sample) / double(sample.size());
    m_lineLengths.reserve(m_pieces.size());
    for (const QString &piece : m_pieces) {
        std::vector<int> lengths;
        qsizetype start = 0;
        while (true) {
            const qsizetype end = piece.indexOf(QLatin1Char('\n'), start);
            lengths.push_back(int((end < 0 ? piece.size() : end) - start));
            if (end < 0) {
                break;
            }
            start = end + 1;
        }
        m_lineLengths.push_back(std::move(lengths));
    }
    // Comes after the measurements, since estimatedHeight reads them.
    setPieces(int(m_pieces.size()), 0);
}

// Puts a break only before parts that start a line, so a line cut above comes back whole.
QString TrashedPlainTextView::text() const
{
    QString text;
    for (int i = 0; i < int(m_pieces.size()); ++i) {
        if (i > 0 && m_startsLine[i]) {
            text += QLatin1Char('\n');
        }
        text += m_pieces.at(i);
    }
    return text;
}

QWidget *TrashedPlainTextView::makePiece(int index)
{
    auto *text = new SelectableText(this);
    trashedStyleText(text, m_font, m_color);
    text->setPlainText(m_pieces.at(index));
    return text;
}

// At an advance of 8 and a width of 300, 100 units need 800 / 300, rounded up to 3 lines; an empty
// line still counts as 1. The sum is kept in 64 bits and capped before it is narrowed to int.
int TrashedPlainTextView::estimatedHeight(int index, int width) const
{
    qint64 lines = 0;
    for (const int length : m_lineLengths[index]) {
        lines += width > 0 ? std::max<qint64>(1, qint64(std::ceil(length * m_advance / width))) : 1;
    }
    return int(std::min<qint64>(lines * m_lineHeight, 1 << 24));
}

QSize TrashedPlainTextView::sizeHint() const
{
    return {fontMetrics().averageCharWidth() * 80, fontMetrics().height()};
}

QSize TrashedPlainTextView::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth(), fontMetrics().height()};
}

QStringList TrashedPlainTextView::pieceTexts(int index) const
{
    return {m_pieces.at(index)};
}

QString TrashedPlainTextView::pieceSeparator(int index) const
{
    return m_startsLine[size_t(index)] ? QStringLiteral("\n") : QString();
}

} // namespace quillary
