#pragma once

#include "markdown/MDBlock.h"
#include "markdown/ScrolledPieceColumn.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>

namespace quillary {

// Markdown shown read-only as MarkdownText shows it (the same blocks, spaced alike), on a page
// that scrolls: a long note's blocks are made only near the shown part of the page. No heading
// outline. Lives on the main thread.
class ScrolledMarkdownText : public ScrolledPieceColumn {
    Q_OBJECT
public:
    // The page scrolls in scroller, which holds this view.
    ScrolledMarkdownText(const QString &markdown, qreal baseSize, QAbstractScrollArea *scroller, QWidget *parent = nullptr);

    [[nodiscard]] const QList<MDBlock> &blocks() const { return m_blocks; }
    // The block a piece shows (a long list is several pieces, each of some of its items).
    [[nodiscard]] int blockOfPiece(int piece) const { return m_pieces.at(piece).block; }
    // Opens a link the user activated; replaced in tests. Only web addresses reach it.
    void setLinkOpener(std::function<void(const QUrl &)> opener);

protected:
    QWidget *makePiece(int index) override;
    int estimatedHeight(int index, int width) const override;
    int madeHeight(QWidget *piece, int width) const override;
    int gapAfter(int index) const override;
    void placePiece(QWidget *piece, const QRect &place) override;
    void dropPiece(int index, QWidget *piece) override;
    QStringList pieceTexts(int index) const override;
    QString pieceSeparator(int index) const override;

private:
    // A block, or some of a long list's items: making a list of a hundred items held the window
    // as long as laying out a page.
    struct Piece {
        int block = 0;
        MDBlock shown;
        // Not the block's first piece: it stands as close to the one above as the list's items.
        bool continues = false;
    };
    QWidget *makeBlock(int index, QWidget *parent);

    qreal m_baseSize;
    QList<MDBlock> m_blocks;
    QList<Piece> m_pieces;
    std::function<void(const QUrl &)> m_opener;
    // Images stay made once made (each a load of its own), whether shown or not.
    std::map<int, QWidget *> m_images;
    double m_advance = 0;
    double m_lineHeight = 0;
};

} // namespace quillary
