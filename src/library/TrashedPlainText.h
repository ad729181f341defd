#pragma once

#include "markdown/ScrolledPieceColumn.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <vector>

class QAbstractScrollArea;

namespace quillary {

class SelectableText;

// A long plain text shown read-only on a page that scrolls, as a column of word-wrapped pieces
// (whole lines each) whose text is selected as one, made only near the shown part of the page.
// A line too long for one piece is cut between words into several, each starting a new line.
class TrashedPlainTextView : public ScrolledPieceColumn {
    Q_OBJECT
public:
    // pieces: runs of whole lines of the text (joined by line breaks they give it back). The
    // page scrolls in scroller, which holds this view.
    TrashedPlainTextView(const QList<QString> &pieces, const QFont &font, const QColor &color, QAbstractScrollArea *scroller,
                         QWidget *parent = nullptr);

    // The pieces shown one below the other.
    const QList<QString> &pieces() const { return m_pieces; }
    // The text the pieces show.
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QWidget *makePiece(int index) override;
    int estimatedHeight(int index, int width) const override;
    QStringList pieceTexts(int index) const override;
    QString pieceSeparator(int index) const override;

private:
    QList<QString> m_pieces;
    // Whether each piece starts a line of the text (else it goes on with the line before).
    std::vector<char> m_startsLine;
    // The length of each line of each piece, for estimates.
    std::vector<std::vector<int>> m_lineLengths;
    QFont m_font;
    QColor m_color;
    double m_advance = 0;
    int m_lineHeight = 0;
};

} // namespace quillary
