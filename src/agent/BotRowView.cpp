/*
 * Shows one BotRow through three labels and an undo pill that are built once in the constructor
 * and refilled by setRow. A click on the pill only calls the function handed in; the row looks
 * different when a later setRow brings changed data. Which pieces show is worked out from the row
 * by stateWord and offersUndo, which hold no state.
 */
#include "BotRowView.h"

#include "BotPillButton.h"

#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace quillary {
namespace {

// Asks for its whole text on one line and wraps only when the row cannot give it that.
class BotRowSummaryLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override
    {
        // The extra pixel leaves room for rounding, so a text given just its own width does not
        // wrap.
        const int width = fontMetrics().horizontalAdvance(text()) + 1;
        return {width, heightForWidth(width)};
    }
    // A long summary can be squeezed to 80 wide, while a shorter one never asks for more than its
    // full line: a text 50 wide has a minimum of 51.
    QSize minimumSizeHint() const override { return {qMin(80, sizeHint().width()), fontMetrics().height()}; }
};

QLabel *rowLabel(qreal size, QWidget *parent, bool wraps = false)
{
    // This only picks the class with the other size hints; the caller still has to turn word wrap
    // on.
    QLabel *label = wraps ? new BotRowSummaryLabel(parent) : new QLabel(parent);
    label->setFont(Theme::displayFont(size));
    // Plain text keeps QLabel from reading markup in a summary, so such characters show as they
    // are.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setLabelColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

BotRowView::BotRowView(const BotRow &row, std::function<void()> undo, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("botRow"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(8);
    m_summary = rowLabel(13, this, true);
    m_summary->setWordWrap(true);
    m_summary->setObjectName(QStringLiteral("botRowSummary"));
    m_state = rowLabel(13, this);
    m_state->setObjectName(QStringLiteral("botRowState"));
    setLabelColor(m_state, Theme::muted);
    m_undoLine = rowLabel(12, this);
    m_undoLine->setObjectName(QStringLiteral("botRowUndoLine"));
    setLabelColor(m_undoLine, Theme::muted);
    m_undo = new BotPillButton(QStringLiteral("Undo"), this);
    m_undo->setObjectName(QStringLiteral("botRowUndo"));
    connect(m_undo, &QAbstractButton::clicked, this, [undo = std::move(undo)] {
        // An empty function is allowed and makes the click do nothing; calling it unchecked would
        // throw std::bad_function_call.
        if (undo) {
            undo();
        }
    });
    layout->addWidget(m_summary, 0, Qt::AlignVCenter);
    layout->addWidget(m_state, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_undoLine, 0, Qt::AlignVCenter);
    layout->addWidget(m_undo, 0, Qt::AlignVCenter);
    // Every row is as tall as one with its "Undo" pill, so a row keeps its height when the pill
    // gives way to the undo line and the turn below does not jump.
    const QMargins margins = layout->contentsMargins();
    setMinimumHeight(m_undo->sizeHint().height() + margins.top() + margins.bottom());
    // setRow returns early for a row equal to the held one. The changed seq sets the held row
    // apart from a default one, which would otherwise leave the labels unfilled and the pill's
    // visibility unset.
    m_row.seq = -1;
    setRow(row);
}

QString BotRowView::stateWord(const QString &status)
{
    if (status == QLatin1String("queued")) {
        return QStringLiteral("Processing");
    }
    if (status == QLatin1String("failed")) {
        return QStringLiteral("Didn't work");
    }
    // Any other status, "running" included, has no word.
    return {};
}

bool BotRowView::offersUndo(const BotRow &row)
{
    // An undo message takes the pill's place even while undoable is still true. A queued row that
    // is undoable does offer the pill.
    return !row.undoMessage && row.undoable && row.status != QLatin1String("failed") && row.status != QLatin1String("running");
}

void BotRowView::setRow(const BotRow &row)
{
    if (row == m_row) {
        return;
    }
    m_row = row;
    m_summary->setText(row.summary);
    QFont font = Theme::displayFont(13);
    font.setStrikeOut(row.undone);
    m_summary->setFont(font);
    setLabelColor(m_summary, row.undone ? Theme::muted : Theme::ink);
    const QString word = stateWord(row.status);
    m_state->setText(word);
    // An empty label left visible would still take up layout spacing beside the summary, so it is
    // hidden.
    m_state->setVisible(!word.isEmpty());
    m_undoLine->setText(row.undoMessage.value_or(QString()));
    m_undoLine->setVisible(row.undoMessage.has_value());
    m_undo->setVisible(offersUndo(row));
    setAccessibleName(word.isEmpty() ? row.summary : row.summary + QStringLiteral(", ") + word);
}

void BotRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace quillary
