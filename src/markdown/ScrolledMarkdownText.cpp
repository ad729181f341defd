/*
 * Parses Markdown into blocks and hands them to the scrolled column as pieces, one for each block,
 * except that a long list is cut into several. The constructor fills in the font measures and the
 * pieces before it calls setPieces, which at once asks estimatedHeight and gapAfter about them.
 * From then on the base column drives: it has a view made near the shown part, measures and places
 * it, and gives it back through dropPiece. Piece indexes stay fixed for the view's life, so they
 * also key the images kept between those calls.
 */
#include "markdown/ScrolledMarkdownText.h"

#include "markdown/MDFont.h"
#include "markdown/MarkdownText.h"
#include "markdown/NoteImageView.h"
#include "platform/DesktopLinks.h"

#include <QFontMetricsF>
#include <QWidgetItem>

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

// The fewest items of a list's piece.
constexpr qsizetype kScrolledListPiece = 16;

} // namespace

ScrolledMarkdownText::ScrolledMarkdownText(const QString &markdown, qreal baseSize, QAbstractScrollArea *scroller, QWidget *parent)
    : ScrolledPieceColumn(scroller, parent)
    , m_baseSize(baseSize)
    , m_blocks(parseMarkdownBlocks(markdown))
    , m_opener([](const QUrl &url) { DesktopLinks::open(url); })
{
    const QFontMetricsF metrics(MDFont::named(QStringLiteral("Satoshi-Regular"), baseSize).toQFont());
    m_advance = metrics.averageCharWidth();
    m_lineHeight = metrics.height() + 5;
    for (int b = 0; b < int(m_blocks.size()); ++b) {
        const MDBlock &block = m_blocks[b];
        const bool list = block.kind == MDBlock::Kind::bullets || block.kind == MDBlock::Kind::ordered;
        if (!list || block.items.size() < 2 * kScrolledListPiece) {
            m_pieces.append({b, block, false});
            continue;
        }
        // Cut before a top-level item: the items under it stay with it, and a piece's numbers
        // count on from the written number of its first item.
        const QList<qint64> numbers = orderedDisplayNumbers(block.items);
        qsizetype start = 0;
        for (qsizetype k = 1; k <= block.items.size(); ++k) {
            const bool end = k == block.items.size();
            // A cut needs 16 items behind it and 16 ahead, and a top-level item to start on. With
            // 40 flat items, k = 16 cuts (24 remain), k = 32 does not (8 remain), and the end
            // closes a second piece of 24.
            if (!end && (k - start < kScrolledListPiece || block.items[k].depth > 0 || block.items.size() - k < kScrolledListPiece)) {
                continue;
            }
            MDBlock part = block;
            part.items = block.items.mid(start, k - start);
            if (start > 0) {
                part.items.first().written = numbers[start];
            }
            m_pieces.append({b, std::move(part), start > 0});
            start = k;
        }
    }
    setPieces(int(m_pieces.size()), MarkdownText::kBlockSpacing);
}

void ScrolledMarkdownText::setLinkOpener(std::function<void(const QUrl &)> opener)
{
    // Views already made call through m_opener when a link is activated, so a new opener takes
    // effect for them too.
    m_opener = std::move(opener);
}

QWidget *ScrolledMarkdownText::makeBlock(int index, QWidget *parent)
{
    // Shown at once (where the parent is hidden, the view stays unseen): the layout items that
    // size and place blocks pass over a hidden widget.
    if (const auto image = m_images.find(index); image != m_images.end()) {
        image->second->setParent(parent);
        image->second->show();
        return image->second;
    }
    QWidget *view = MarkdownText::blockView(m_pieces[index].shown, m_pieces[index].block, m_baseSize, false, font(), nullptr, this,
                                            [this](const QString &address) { MarkdownText::openLink(m_opener, address); }, true);
    view->setParent(parent);
    view->show();
    if (auto *image = qobject_cast<NoteImageView *>(view)) {
        // The connection lasts while the image is hidden, so a load that ends far from the shown
        // part still has the piece measured again.
        m_images.emplace(index, image);
        connect(image, &NoteImageView::stateChanged, this, [this, index] { pieceChanged(index); });
    }
    return view;
}

QWidget *ScrolledMarkdownText::makePiece(int index)
{
    return makeBlock(index, this);
}

// Guesses from the text's length, without building a view; madeHeight replaces the result once the
// piece is made. Before the column has a width, 600 pixels stand in.
int ScrolledMarkdownText::estimatedHeight(int index, int width) const
{
    const MDBlock &block = m_pieces[index].shown;
    const double lineWidth = width > 0 ? double(width) : 600.0;
    // With an advance of 8 and 400 pixels free, 120 characters take ceil(960 / 400) = 3 lines, and
    // a newline in them adds one. The floor of 40 keeps deep nesting from dividing by zero or
    // less, and an empty text still counts as one line.
    const auto wrapped = [&](const QString &text, double indent) {
        // Each of its own lines wraps on its own.
        const double lines = std::ceil(text.size() * m_advance / std::max(40.0, lineWidth - indent)) + text.count(QLatin1Char('\n'));
        return std::max(1.0, lines) * m_lineHeight;
    };
    double height = m_lineHeight;
    switch (block.kind) {
    case MDBlock::Kind::heading: height = 1.5 * m_lineHeight + 10; break;
    case MDBlock::Kind::paragraph: height = wrapped(block.text, 0); break;
    case MDBlock::Kind::quote: height = wrapped(block.text, 15); break;
    case MDBlock::Kind::bullets:
    case MDBlock::Kind::ordered:
        height = 0;
        for (const MDListItem &item : block.items) {
            height += wrapped(item.text, 30 + 18 * item.depth) + 7;
        }
        break;
    case MDBlock::Kind::code: height = (block.text.count(QLatin1Char('\n')) + 1) * 0.8 * m_lineHeight + 24; break;
    case MDBlock::Kind::table: height = (block.rows.size() + 1) * (m_lineHeight + 12); break;
    case MDBlock::Kind::image: height = 200; break;
    case MDBlock::Kind::rule: height = 9; break;
    }
    // Bounded before the cast, because a double beyond int's range has no defined conversion.
    return int(std::min(height, double(1 << 24)));
}

int ScrolledMarkdownText::madeHeight(QWidget *piece, int width) const
{
    // As the vertical box of MarkdownText sizes a block.
    const QWidgetItem item(piece);
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

int ScrolledMarkdownText::gapAfter(int index) const
{
    return index + 1 < m_pieces.size() && m_pieces[index + 1].continues ? MarkdownText::kListItemSpacing : MarkdownText::kBlockSpacing;
}

void ScrolledMarkdownText::placePiece(QWidget *piece, const QRect &place)
{
    QWidgetItem(piece).setGeometry(place);
}

void ScrolledMarkdownText::dropPiece(int index, QWidget *piece)
{
    // Only hidden: makeBlock finds the same view in m_images when the piece comes near again.
    if (m_images.count(index)) {
        piece->hide();
        return;
    }
    ScrolledPieceColumn::dropPiece(index, piece);
}

QStringList ScrolledMarkdownText::pieceTexts(int index) const
{
    return MarkdownText::blockTexts(m_pieces[index].shown);
}

QString ScrolledMarkdownText::pieceSeparator(int index) const
{
    // A list cut into pieces copies as one list, with no blank line at the cut.
    return m_pieces[index].continues ? QStringLiteral("\n") : QStringLiteral("\n\n");
}

} // namespace quillary
