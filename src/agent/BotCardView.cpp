/*
 * Shows a bot card as a column of texts and controls, in one of three forms: a question with
 * options, a plan or an approval. The view keeps a copy of the card and rebuilds the whole column
 * when a different one arrives; a change of the busy flag alone just switches the controls on or
 * off. Clicks go to the answer handler with the control's answer and label, and the view does not
 * change the card itself. Option rows measure and paint their own wrapped text.
 */
#include "BotCardView.h"

#include "BotButtonRowLayout.h"
#include "BotPillButton.h"
#include "BotViewActions.h"

#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillary {
namespace {

constexpr int kOptionKeyBox = 24;
constexpr int kOptionGap = 12;
constexpr int kOptionPadY = 4;
// Used for measuring and for painting alike; if the two differed, the text would wrap differently
// from the height reserved for it.
constexpr int kOptionTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;


} // namespace

BotOptionRow::BotOptionRow(const BotEvent::Option &option, QWidget *parent)
    : QAbstractButton(parent)
    , m_option(option)
{
    setObjectName(QStringLiteral("botOption-") + option.key);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Also what BotCardView::texts() returns for an option, for example "A. Label" for key A.
    setAccessibleName(option.key + QStringLiteral(". ") + option.label);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag the column would not ask heightForWidth, and wrapped labels would be cut
    // off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int BotOptionRow::textHeight(int textWidth) const
{
    // A row narrower than the key box and gap would give a zero or negative width, so at least 1
    // is used. The rectangle's height of 100000 is merely large enough for the wrapped lines.
    const int width = qMax(1, textWidth);
    int height = QFontMetrics(Theme::displayFont(14)).boundingRect(QRect(0, 0, width, 100000), kOptionTextFlags, m_option.label).height();
    if (m_option.description) {
        // The 2 is the gap between label and description and must match the one in paintEvent.
        height += 2 + QFontMetrics(Theme::displayFont(13))
                          .boundingRect(QRect(0, 0, width, 100000), kOptionTextFlags, *m_option.description)
                          .height();
    }
    return height;
}

QSize BotOptionRow::sizeHint() const
{
    // The preferred width fits the label on one line; a longer description does not widen the row,
    // it wraps. A label 100 wide gives 24 + 12 + 100 = 136.
    const int text = QFontMetrics(Theme::displayFont(14)).horizontalAdvance(m_option.label);
    return {kOptionKeyBox + kOptionGap + text, heightForWidth(kOptionKeyBox + kOptionGap + text)};
}

QSize BotOptionRow::minimumSizeHint() const
{
    return {kOptionKeyBox + kOptionGap + 40, kOptionKeyBox + 2 * kOptionPadY};
}

int BotOptionRow::heightForWidth(int width) const
{
    // The key box sets the lower limit: text 18 high still gives 24 + 2 * 4 = 32, while text 40
    // high gives 48.
    return qMax(kOptionKeyBox, textHeight(width - kOptionKeyBox - kOptionGap)) + 2 * kOptionPadY;
}

void BotOptionRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.6);
    // The half-pixel offset centres the 1-wide pen on a pixel row, so the outline stays sharp.
    const QRectF box(0.5, kOptionPadY + 0.5, kOptionKeyBox - 1, kOptionKeyBox - 1);
    painter.setPen(QPen(Theme::line, 1));
    painter.drawRoundedRect(box, 6, 6);
    painter.setPen(Theme::muted);
    painter.setFont(Theme::displayFont(12));
    painter.drawText(QRectF(0, kOptionPadY, kOptionKeyBox, kOptionKeyBox), Qt::AlignCenter, m_option.key);
    const int left = kOptionKeyBox + kOptionGap;
    const int width = qMax(1, this->width() - left);
    painter.setPen(Theme::ink);
    painter.setFont(Theme::displayFont(14));
    QRect drawn;
    // Qt reports the area the wrapped label took in `drawn`, and the description is placed from
    // that.
    painter.drawText(QRect(left, kOptionPadY, width, 100000), kOptionTextFlags, m_option.label, &drawn);
    if (m_option.description) {
        painter.setPen(Theme::muted);
        painter.setFont(Theme::displayFont(13));
        // QRect::bottom() is the last row inside the rectangle, so 1 is added to get past it and 2
        // for the gap. A label at 4 with height 18 has its bottom at 21, and the description
        // starts at 24.
        painter.drawText(QRect(left, drawn.bottom() + 1 + 2, width, 100000), kOptionTextFlags, *m_option.description);
    }
}

BotCardView::BotCardView(const BotCard &card, bool busy, AnswerHandler onAnswer, QWidget *parent)
    : QWidget(parent)
    , m_card(card)
    , m_busy(busy)
    , m_onAnswer(std::move(onAnswer))
{
    setObjectName(QStringLiteral("botCard"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(8);
    rebuild();
}

void BotCardView::setCard(const BotCard &card, bool busy)
{
    // An equal card keeps its widgets, so keyboard focus and selected text survive repeated
    // updates.
    if (card == m_card) {
        if (busy != m_busy) {
            m_busy = busy;
            updateEnabled();
        }
        return;
    }
    // Both are stored before rebuilding, because rebuild and the enabling at its end read the
    // members and take no arguments.
    m_card = card;
    m_busy = busy;
    rebuild();
}

QLabel *BotCardView::addText(const QString &text, qreal size, bool medium, const QColor &color)
{
    auto *label = new QLabel(text, this);
    // Card text is shown literally, so tags inside it are not rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::displayFont(size, medium ? MDFontWeight::medium : MDFontWeight::regular));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    m_column->addWidget(label);
    return label;
}

void BotCardView::addAnsweredLine()
{
    // A card can be closed without an answer; then no line is added.
    if (m_card.answer) {
        addText(QStringLiteral("You answered: ") + *m_card.answer, 12, false, Theme::muted)->setObjectName(QStringLiteral("botCardAnswered"));
    }
}

// Adds a pill for each control of the card. With rowLayout the pills can fall back to a column
// when space is short; otherwise they stay in one horizontal row.
void BotCardView::addButtons(bool rowLayout)
{
    m_column->addSpacing(2);
    auto *holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("botCardButtons"));
    QLayout *layout = nullptr;
    if (rowLayout) {
        m_planButtons = new BotButtonRowLayout(8, holder);
        layout = m_planButtons;
    } else {
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        layout = row;
    }
    for (const botactions::CardControl &control : botactions::cardControls(m_card)) {
        auto *pill = new BotPillButton(control.title, holder);
        // The control is copied, since the list it comes from is gone after the loop. Whether an
        // answer is still accepted is checked again at the click, using the card and busy flag of
        // that moment.
        connect(pill, &QAbstractButton::clicked, this, [this, control] {
            if (m_onAnswer && botactions::cardControlEnabled(m_card, m_busy)) {
                m_onAnswer(control.answer, control.label);
            }
        });
        layout->addWidget(pill);
        m_controls.append(pill);
    }
    // The plain row needs a stretch at its end to hold the pills at the left; BotButtonRowLayout
    // already aligns left, and the cast gives null for it.
    if (auto *row = qobject_cast<QHBoxLayout *>(layout)) {
        row->addStretch(1);
    }
    m_column->addWidget(holder);
}

// Empties the column and fills it again from m_card. Controls are collected in m_controls along
// the way, so that they can be enabled or disabled together.
void BotCardView::rebuild()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Later: the click that led here may still be on its way out of a control.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which is separate from its widget; spacers have no
        // widget and end here.
        delete item;
    }
    // These pointers lead to widgets now waiting for deletion, so they are dropped before new ones
    // are added.
    m_controls.clear();
    m_planButtons = nullptr;

    if (const auto *ask = std::get_if<BotCard::Ask>(&m_card.kind)) {
        addText(ask->question, 15, true, Theme::ink);
        const QList<botactions::CardControl> controls = botactions::cardControls(m_card);
        for (qsizetype i = 0; i < ask->options.size(); ++i) {
            auto *row = new BotOptionRow(ask->options.at(i), this);
            // Options and controls are paired by position, so cardControls must return at least
            // one entry per option, in the same order.
            const botactions::CardControl control = controls.at(i);
            connect(row, &QAbstractButton::clicked, this, [this, control] {
                if (m_onAnswer && botactions::cardControlEnabled(m_card, m_busy)) {
                    m_onAnswer(control.answer, control.label);
                }
            });
            m_column->addWidget(row);
            m_controls.append(row);
        }
        // A question keeps its option rows after it is answered and adds the answer below them.
        // Plans and approvals show either the buttons or the answer, depending on whether the card
        // is open.
        addAnsweredLine();
    } else if (const auto *plan = std::get_if<BotCard::Plan>(&m_card.kind)) {
        addText(QStringLiteral("Here's the plan"), 15, true, Theme::ink);
        QStringList steps;
        for (qsizetype i = 0; i < plan->steps.size(); ++i) {
            steps.append(QString::number(i + 1) + QStringLiteral(". ") + plan->steps.at(i));
        }
        // A plan without steps gets no label, which would otherwise leave an empty gap in the
        // column.
        if (!steps.isEmpty()) {
            QLabel *label = addText(steps.join(QLatin1Char('\n')), 14, false, Theme::muted);
            label->setObjectName(QStringLiteral("botPlanSteps"));
        }
        auto *divider = new QWidget(this);
        divider->setFixedHeight(1);
        // A plain QWidget paints no background of its own; with this set it fills its one-pixel
        // height with the Window colour chosen below.
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, Theme::line);
        divider->setPalette(palette);
        m_column->addWidget(divider);
        QStringList allows{botactions::planAllowsLine(*plan)};
        allows += botactions::planItemLines(*plan);
        addText(allows.join(QLatin1Char('\n')), 13, false, Theme::muted)->setObjectName(QStringLiteral("botPlanAllows"));
        if (m_card.open) {
            addButtons(true);
        } else {
            addAnsweredLine();
        }
    } else if (const auto *approval = std::get_if<BotCard::Approval>(&m_card.kind)) {
        addText(QStringLiteral("Okay to do this?"), 15, true, Theme::ink);
        addText(approval->summary, 14, false, Theme::muted);
        if (!approval->detail.isEmpty()) {
            QStringList lines;
            for (const QString &detail : approval->detail) {
                lines.append(QStringLiteral("\u2022  ") + detail);
            }
            QLabel *label = addText(lines.join(QLatin1Char('\n')), 13, false, Theme::muted);
            label->setObjectName(QStringLiteral("botApprovalDetail"));
            // Details can be selected with mouse or keyboard, so they can be copied out of the
            // card.
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
        if (m_card.open) {
            addButtons(false);
        } else {
            addAnsweredLine();
        }
    }
    // New widgets start enabled, so a busy or closed card needs this pass after every rebuild.
    updateEnabled();
}

void BotCardView::updateEnabled()
{
    const bool enabled = botactions::cardControlEnabled(m_card, m_busy);
    for (QAbstractButton *control : std::as_const(m_controls)) {
        control->setEnabled(enabled);
    }
}

// Collects the visible wording from top to bottom by walking the column. Widgets waiting for
// deletion have already left the column and are not included. Pills sit inside a holder widget,
// which is recognised by its object name, so renaming it in addButtons would drop their titles
// here.
QStringList BotCardView::texts() const
{
    QStringList texts;
    for (int i = 0; i < m_column->count(); ++i) {
        QWidget *widget = m_column->itemAt(i)->widget();
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            texts.append(label->text());
        } else if (auto *option = qobject_cast<BotOptionRow *>(widget)) {
            texts.append(option->accessibleName());
        } else if (widget && widget->objectName() == QLatin1String("botCardButtons")) {
            for (QAbstractButton *button : widget->findChildren<QAbstractButton *>()) {
                texts.append(button->text());
            }
        }
    }
    return texts;
}

void BotCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::line, 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width so that the border is not clipped at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

} // namespace quillary
