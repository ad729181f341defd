/*
 * Draws the chip for one draft and reports a click on it by draft id. The constructor picks one of
 * two layouts from the notes flag, and that choice holds for the card's lifetime: only the titled
 * layout gets a title label and an outline. Both leave their control in m_open, so a single
 * connection serves either. Later changes come through setDraft, which refreshes the label in
 * place.
 */
#include "BotDraftCard.h"

#include "BotPillButton.h"

#include "app/ui/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The working-notes link: muted text underlined in its own colour, no chrome.
class BotNotesLink : public QAbstractButton {
public:
    explicit BotNotesLink(QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(QStringLiteral("Working notes"));
        QFont face = Theme::displayFont(12);
        face.setUnderline(true);
        setFont(face);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text());
        // Fixed both ways, so the clickable area is just the words and not the rest of the row.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(Theme::muted);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// One line that ends in an ellipsis when the card is too narrow for it.
class BotElidedTitle : public QLabel {
public:
    BotElidedTitle(QString text, QWidget *parent)
        : QLabel(parent)
        , m_full(std::move(text))
    {
        setFont(Theme::displayFont(14, MDFontWeight::medium));
        setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::ink.name()));
        // Ignoring the width hint keeps a long title from widening the card, and keeps the
        // shortened text set in resizeEvent from feeding back into the layout.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumHeight(fontMetrics().height());
        setAccessibleName(m_full);
        QLabel::setText(m_full);
    }
    const QString &fullText() const { return m_full; }
    void setFullText(const QString &text)
    {
        m_full = text;
        setAccessibleName(m_full);
        QLabel::setText(width() > 0 ? fontMetrics().elidedText(m_full, Qt::ElideRight, width()) : m_full);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Shortens from m_full, not from the label's own text, so a title cut at a narrow width
        // comes back when the card widens.
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

} // namespace

BotDraftCard::BotDraftCard(const BotDraftRef &draft, QWidget *parent)
    : QWidget(parent)
    , m_draft(draft)
{
    setObjectName(QStringLiteral("botDraftCard"));
    if (draft.notes) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        m_open = new BotNotesLink(this);
        row->addWidget(m_open);
        row->addStretch(1);
    } else {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(12);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        m_title = new BotElidedTitle(draft.title, this);
        lines->addWidget(m_title);
        auto *note = new QLabel(QStringLiteral("Draft, not in your library yet"), this);
        note->setFont(Theme::displayFont(12));
        note->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::muted.name()));
        lines->addWidget(note);
        row->addLayout(lines, 1);
        m_open = new BotPillButton(QStringLiteral("Open"), this);
        row->addWidget(m_open, 0, Qt::AlignVCenter);
    }
    connect(m_open, &QAbstractButton::clicked, this, [this] { Q_EMIT openRequested(m_draft.draftId); });
}

// Leaves draftId and notes as constructed: the click sends m_draft.draftId, and the widgets were
// laid out for that notes value.
void BotDraftCard::setDraft(const BotDraftRef &draft)
{
    m_draft.title = draft.title;
    m_draft.chars = draft.chars;
    m_draft.seq = draft.seq;
    if (m_title) {
        // The cast holds because m_title is only ever set to a BotElidedTitle.
        static_cast<BotElidedTitle *>(m_title)->setFullText(draft.title);
    }
}

void BotDraftCard::paintEvent(QPaintEvent *)
{
    if (m_draft.notes) {
        return;
    }
    // No fill: the conversation shows through; a hairline just inside the rounded edge.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::line, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide straddles its path, so the inset keeps the whole line inside the widget: at
    // width 200 the path runs from 0.5 to 199.5 and the line's outer edges fall on 0 and 200.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace quillary
