#include "item/TranscriptBlocksView.h"

#include "app/ui/Theme.h"
#include "item/TranscriptText.h"

#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>

namespace quillary {

namespace {

constexpr int kTranscriptRowGap = 22;
constexpr int kTranscriptLeading = 14;
constexpr int kTranscriptHeadingGap = 6;
constexpr qreal kTranscriptLineExtra = 5;

// Lays the text out at the width and returns its height; draws it when a painter is given.
qreal layTranscriptText(const QString &text, const QFont &font, qreal width, QPainter *painter, QPointF origin)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + kTranscriptLineExtra;
    }
    layout.endLayout();
    if (painter)
        layout.draw(painter, origin);
    return std::max<qreal>(0, y - kTranscriptLineExtra);
}

class TranscriptRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const qreal width = std::max(40, option.rect.width() - kTranscriptLeading);
        const QString heading = index.data(TranscriptRowsModel::HeadingRole).toString();
        qreal h = 0;
        if (!heading.isEmpty())
            h += QFontMetricsF(Theme::textFont(11)).height() + kTranscriptHeadingGap;
        h += layTranscriptText(index.data(Qt::DisplayRole).toString(), Theme::textFont(15), width, nullptr, {});
        return QSize(option.rect.width(), int(std::ceil(h)) + kTranscriptRowGap);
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
        layTranscriptText(index.data(Qt::DisplayRole).toString(), Theme::textFont(15), width, painter, QPointF(x, y));
        painter->restore();
    }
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
    setItemDelegate(new TranscriptRowDelegate(this));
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
