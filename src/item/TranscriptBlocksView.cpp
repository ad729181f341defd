#include "item/TranscriptBlocksView.h"

#include "app/ui/Theme.h"
#include "item/TranscriptText.h"

#include <QHash>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <cmath>
#include <memory>
#include <unordered_map>

namespace quillary {

namespace {

constexpr int kTranscriptRowGap = 22;
constexpr int kTranscriptLeading = 14;
constexpr int kTranscriptHeadingGap = 6;
constexpr qreal kTranscriptLineExtra = 5;

// The text laid out at a width, ready to draw; height is that of its lines.
struct TranscriptLaidOut {
    std::unique_ptr<QTextLayout> layout;
    qreal height = 0;
};

TranscriptLaidOut layTranscriptText(const QString &text, const QFont &font, qreal width)
{
    TranscriptLaidOut out;
    out.layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    out.layout->setTextOption(option);
    out.layout->setCacheEnabled(true);
    out.layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = out.layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + kTranscriptLineExtra;
    }
    out.layout->endLayout();
    out.height = std::max<qreal>(0, y - kTranscriptLineExtra);
    return out;
}

// Rows are measured and drawn from laid-out text kept per row: the list asks a row's size
// again for every frame it shows the row in, and a frame of a scroll draws the same rows
// again. Sizes are kept for every row measured, laid-out text for the rows near the last one
// drawn. The view drops both when its rows change.
class TranscriptRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void forget()
    {
        m_heights.clear();
        m_layouts.clear();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int width = option.rect.width();
        const auto known = m_heights.constFind(index.row());
        if (known != m_heights.constEnd() && known->width == width)
            return QSize(width, known->height);
        const qreal textWidth = std::max(40, width - kTranscriptLeading);
        const QString heading = index.data(TranscriptRowsModel::HeadingRole).toString();
        qreal h = 0;
        if (!heading.isEmpty())
            h += QFontMetricsF(Theme::textFont(11)).height() + kTranscriptHeadingGap;
        const auto kept = m_layouts.find(index.row());
        h += kept != m_layouts.end() && kept->second.width == textWidth
            ? kept->second.text.height
            : layTranscriptText(index.data(Qt::DisplayRole).toString(), Theme::textFont(15), textWidth).height;
        const int height = int(std::ceil(h)) + kTranscriptRowGap;
        m_heights.insert(index.row(), Height{width, height});
        return QSize(width, height);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        const qreal x = option.rect.left() + kTranscriptLeading;
        const qreal width = std::max(40, option.rect.width() - kTranscriptLeading);
        qreal y = option.rect.top();
        const QString heading = index.data(TranscriptRowsModel::HeadingRole).toString();
        if (!heading.isEmpty()) {
            const QFont font = Theme::textFont(11);
            painter->setFont(font);
            painter->setPen(Theme::muted);
            const QFontMetricsF metrics(font);
            painter->drawText(QPointF(x, y + metrics.ascent()), heading.toUpper());
            y += metrics.height() + kTranscriptHeadingGap;
        }
        painter->setPen(Theme::ink);
        laidOut(index, width).layout->draw(painter, QPointF(x, y));
        painter->restore();
        forgetFarRows(index.row());
    }

private:
    struct Height {
        int width = 0;
        int height = 0;
    };
    struct Kept {
        qreal width = 0;
        TranscriptLaidOut text;
    };

    const TranscriptLaidOut &laidOut(const QModelIndex &index, qreal width) const
    {
        auto kept = m_layouts.find(index.row());
        if (kept == m_layouts.end() || kept->second.width != width) {
            Kept fresh{width, layTranscriptText(index.data(Qt::DisplayRole).toString(), Theme::textFont(15), width)};
            kept = m_layouts.insert_or_assign(index.row(), std::move(fresh)).first;
        }
        return kept->second.text;
    }

    // Keeps the laid-out text of the rows around the one just drawn: a screen or two of
    // turns either way.
    void forgetFarRows(int row) const
    {
        constexpr int kNear = 40;
        if (m_layouts.size() <= size_t(2 * kNear))
            return;
        for (auto it = m_layouts.begin(); it != m_layouts.end();) {
            it = std::abs(it->first - row) > kNear ? m_layouts.erase(it) : std::next(it);
        }
    }

    mutable QHash<int, Height> m_heights;
    mutable std::unordered_map<int, Kept> m_layouts;
};

} // namespace

TranscriptRowsModel::TranscriptRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void TranscriptRowsModel::setBlocks(const QList<TranscriptBlock> &blocks)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(blocks.size());
    for (const TranscriptBlock &block : blocks)
        m_rows.append(Row{transcriptBlockHeading(block), block.text});
    endResetModel();
}

void TranscriptRowsModel::setPlainText(const QString &text)
{
    beginResetModel();
    m_rows.clear();
    for (const QString &paragraph : transcriptParagraphs(text))
        m_rows.append(Row{QString(), paragraph});
    endResetModel();
}

int TranscriptRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TranscriptRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return role == Qt::DisplayRole ? row.text : row.heading + u' ' + row.text;
    if (role == HeadingRole)
        return row.heading;
    return {};
}

TranscriptBlocksView::TranscriptBlocksView(QWidget *parent)
    : QListView(parent)
    , m_model(new TranscriptRowsModel(this))
{
    setModel(m_model);
    auto *delegate = new TranscriptRowDelegate(this);
    setItemDelegate(delegate);
    // What the delegate keeps of the rows goes with them.
    const auto forget = [delegate] { delegate->forget(); };
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, delegate, forget);
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, delegate, forget);
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, delegate, forget);
    connect(m_model, &QAbstractItemModel::dataChanged, delegate, forget);
    setLayoutMode(QListView::Batched);
    setBatchSize(40);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
}

void TranscriptBlocksView::setBlocks(const QList<TranscriptBlock> &blocks)
{
    m_model->setBlocks(blocks);
}

void TranscriptBlocksView::setPlainText(const QString &text)
{
    m_model->setPlainText(text);
}

void TranscriptBlocksView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    QPainter painter(viewport());
    painter.fillRect(QRect(0, 0, 2, viewport()->height()), Theme::line);
}

} // namespace quillary
