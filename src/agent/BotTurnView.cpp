/*
 * Draws one turn as a vertical column of slots, among them the user's bubble, the listed entries,
 * the answer, status or task, and the buttons that act on the run. setTurn stores a new value and
 * refresh brings the widgets in line with it. Apart from the bubble, a slot's widget is built when
 * first needed, put in its position by place, and later hidden rather than destroyed.
 * refreshEntries does the same for rows, cards and drafts, matched by entry id, but deletes the
 * views of those no longer listed. Clicks go to the model with the turn as it is at that moment.
 */
#include "BotTurnView.h"

#include "BotCardView.h"
#include "BotPillButton.h"
#include "BotRowView.h"
#include "BotStatusLine.h"
#include "BotThreadModel.h"
#include "BotThreadState.h"
#include "BotViewPieces.h"

#include "app/ui/Theme.h"
#include "app/ui/UserMessageLayout.h"
#include "markdown/MarkdownText.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quillary {
namespace {

// A QLabel draws its text with WindowText, so this one role is enough here.
void paintLabelColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The stand-in for a piece that is not installed: its name and a line of what it stands for.
QLabel *botStandIn(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(Theme::displayFont(13));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    paintLabelColor(label, Theme::muted);
    return label;
}

enum class EntryKind { row, card, draft };

EntryKind entryKind(const BotThreadState::Entry &entry)
{
    if (std::holds_alternative<BotRow>(entry.value)) {
        return EntryKind::row;
    }
    // The variant has three alternatives, so what is neither a row nor a card is a draft.
    return std::holds_alternative<BotCard>(entry.value) ? EntryKind::card : EntryKind::draft;
}

} // namespace

BotLinkButton::BotLinkButton(const QString &title, qreal size, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setAccessibleName(title);
    QFont font = Theme::displayFont(size);
    font.setUnderline(true);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the link, but a click does not move the focus to it, so the composer can keep
    // the caret.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BotLinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 1, metrics.height()};
}

void BotLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Theme::muted);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

BotUserBubble::BotUserBubble(const QString &text, qreal textSize, QWidget *parent)
    : QLabel(text, parent)
{
    setObjectName(QStringLiteral("botUserBubble"));
    // Keeps the message literal: QLabel's automatic detection could otherwise render typed markup
    // as rich text.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(Theme::displayFont(textSize));
    setContentsMargins(12, 8, 12, 8);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    paintLabelColor(this, Theme::ink);
}

// Asks for the width of the text without wrapping, then for the height at that width. Text 100
// wide gives 100 + 12 + 12 + 1 = 125, the margins being those set in the constructor.
QSize BotUserBubble::sizeHint() const
{
    const int width = unwrappedTextWidth(text(), font()) + contentsMargins().left() + contentsMargins().right() + 1;
    return {width, heightForWidth(width)};
}

void BotUserBubble::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::userBubble);
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
    }
    QLabel::paintEvent(event);
}

// Builds the bubble straight away, which is why refresh can use m_bubble without a check. Busy and
// last are read from the model before the first refresh, because the cards and the continue button
// depend on them.
BotTurnView::BotTurnView(const BotTurn &turn, BotThreadModel *bot, qreal textSize, std::function<void(const QString &)> openDraft,
                         QWidget *parent)
    : QWidget(parent)
    , m_turn(turn)
    , m_bot(bot)
    , m_textSize(textSize)
    , m_openDraft(std::move(openDraft))
{
    setObjectName(QStringLiteral("botTurn"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    m_bubble = new BotUserBubble(turn.user, textSize, nullptr);
    auto *bubbleRow = new UserMessageWidth(m_bubble, this);
    bubbleRow->setObjectName(QStringLiteral("bubble"));
    place(bubbleSlot, bubbleRow);
    if (m_bot) {
        m_busy = m_bot->isRunning();
        m_last = !m_bot->turns().isEmpty() && m_bot->turns().last().key == turn.key;
    }
    refresh();
}

// Inserts the widget before the nearest later slot that is filled, or at the end if there is none.
// With slots 0 and 5 filled, a widget for slot 2 finds slot 5 at index 1 and goes in there. Hidden
// widgets count as well, so the order holds whatever is shown. Callers place a slot once, when it
// is still empty.
void BotTurnView::place(Slot slot, QWidget *widget)
{
    m_slots[slot] = widget;
    int index = m_column->count();
    for (int next = slot + 1; next < slotCount; ++next) {
        if (m_slots[next]) {
            index = m_column->indexOf(m_slots[next]);
            break;
        }
    }
    m_column->insertWidget(index, widget);
}

// Does nothing for a slot that was never built, so refresh can hide a part without checking
// whether it exists.
void BotTurnView::showSlot(Slot slot, bool shown)
{
    if (m_slots[slot]) {
        m_slots[slot]->setVisible(shown);
    }
}

// Creates the label on first use and afterwards only changes its text, so the name and the font
// size come from the first call. It also shows the label again if showSlot had hidden it.
QLabel *BotTurnView::mutedLine(Slot slot, const QString &name, const QString &text)
{
    auto *label = qobject_cast<QLabel *>(m_slots[slot]);
    if (!label) {
        label = new QLabel(this);
        label->setObjectName(name);
        label->setFont(Theme::displayFont(slot == summarySlot ? 12 : 13));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        paintLabelColor(label, Theme::muted);
        place(slot, label);
    }
    label->setText(text);
    label->show();
    return label;
}

void BotTurnView::setTurn(const BotTurn &turn, bool busy, bool last)
{
    // BotThreadView calls this for every built turn on each model change, and unchanged turns stop
    // here. A change of busy or last alone still refreshes, as both affect what is drawn.
    if (turn == m_turn && busy == m_busy && last == m_last) {
        return;
    }
    m_turn = turn;
    m_busy = busy;
    m_last = last;
    refresh();
}

// Puts a middle dot between labels, so A and B become "A · B" and a single label stays as it is.
QString BotTurnView::summaryLine(const QStringList &labels)
{
    return labels.join(QStringLiteral(" \u00b7 "));
}

// Brings each slot in line with m_turn. The steps may build widgets in any sequence, because place
// works out the position. Updates are off in between so that no half-changed state is painted; a
// return added before the last line would leave the view without repaints.
void BotTurnView::refresh()
{
    setUpdatesEnabled(false);
    if (m_bubble->text() != m_turn.user) {
        m_bubble->setText(m_turn.user);
    }

    refreshEntries();

    if (!m_turn.text.isEmpty()) {
        if (!m_answer) {
            m_answer = new MarkdownText(this);
            m_answer->setObjectName(QStringLiteral("answer"));
            place(answerSlot, m_answer);
        }
        m_answer->setContent(m_turn.text, m_textSize, false);
    }
    showSlot(answerSlot, !m_turn.text.isEmpty());

    if (m_turn.limit) {
        m_limit = mutedLine(limitSlot, QStringLiteral("limit"), m_turn.limit->message);
    } else {
        showSlot(limitSlot, false);
    }

    const BotViewPieces &pieces = BotViewPieces::installed();
    // The task card is for a running turn only, and while it shows the status line is suppressed,
    // so the two never appear together.
    const bool showsTask = m_turn.task && m_turn.state == BotTurn::State::running;
    if (showsTask) {
        if (!m_task) {
            m_task = pieces.taskCard ? pieces.taskCard(m_turn, this)
                                     : botStandIn(QStringLiteral("BotTaskCard"), QStringLiteral("Background task"), this);
            m_task->setProperty("botPart", QStringLiteral("task"));
            place(taskSlot, m_task);
        } else if (pieces.updateTaskCard && pieces.taskCard) {
            pieces.updateTaskCard(m_task, m_turn);
        }
    }
    showSlot(taskSlot, showsTask);
    const bool showsStatus = !showsTask && m_turn.status.has_value();
    if (showsStatus) {
        if (!m_status) {
            m_status = new BotStatusLine(*m_turn.status, this);
            place(statusSlot, m_status);
        }
        m_status->setPhrase(*m_turn.status);
    }
    showSlot(statusSlot, showsStatus);

    if (m_turn.error) {
        m_error = mutedLine(errorSlot, QStringLiteral("error"), *m_turn.error);
    } else {
        showSlot(errorSlot, false);
    }

    // The button belongs to the newest turn alone: when another turn follows, m_last becomes false
    // and the next refresh hides it.
    const bool continuable = m_turn.state == BotTurn::State::done && m_turn.continuable && m_last;
    if (continuable && !m_continue) {
        m_continue = new BotPillButton(QStringLiteral("Continue in background"), this);
        m_continue->setObjectName(QStringLiteral("continue"));
        connect(m_continue, &QAbstractButton::clicked, this, [this] {
            if (m_bot) {
                m_bot->continueInBackground(m_turn);
            }
        });
        place(continueSlot, m_continue);
    }
    showSlot(continueSlot, continuable);

    if (m_turn.notice) {
        m_notice = mutedLine(noticeSlot, QStringLiteral("notice"), *m_turn.notice);
    } else {
        showSlot(noticeSlot, false);
    }

    const bool undoRun = m_turn.canUndoRun();
    if (undoRun && !m_undoRun) {
        m_undoRun = new BotLinkButton(QStringLiteral("Undo this run"), 12, this);
        m_undoRun->setObjectName(QStringLiteral("undoRun"));
        connect(m_undoRun, &QAbstractButton::clicked, this, [this] {
            // The link's visibility comes from canUndoRun, while the click also needs a runId;
            // without one it does nothing.
            if (m_bot && m_turn.runId) {
                m_bot->undoRun(m_turn);
            }
        });
        place(undoRunSlot, m_undoRun);
    }
    showSlot(undoRunSlot, undoRun);
    setUpdatesEnabled(true);
}

// Reuses views by entry id, so a row or card that only changed keeps its widget. Each id found is
// taken out of m_entryViews, and whatever is left there afterwards is no longer listed.
void BotTurnView::refreshEntries()
{
    const BotThreadState::Entries entries = BotThreadState::entries(m_turn);
    if (!entries.labels.isEmpty()) {
        m_summary = mutedLine(summarySlot, QStringLiteral("summary"), summaryLine(entries.labels));
    } else {
        showSlot(summarySlot, false);
    }
    // A turn that has listed nothing so far gets no container. Once built, the container stays and
    // is merely hidden when the list is empty.
    if (entries.entries.isEmpty() && !m_entries) {
        return;
    }
    if (!m_entries) {
        m_entries = new QWidget(this);
        m_entries->setObjectName(QStringLiteral("entries"));
        m_entryColumn = new QVBoxLayout(m_entries);
        m_entryColumn->setContentsMargins(0, 0, 0, 0);
        m_entryColumn->setSpacing(10);
        place(entriesSlot, m_entries);
    }
    const BotViewPieces &pieces = BotViewPieces::installed();
    QStringList order;
    QHash<QString, QWidget *> kept;
    for (const BotThreadState::Entry &entry : entries.entries) {
        const QString id = entry.id();
        order.append(id);
        QWidget *view = m_entryViews.take(id);
        const EntryKind kind = entryKind(entry);
        if (kind == EntryKind::row) {
            const BotRow &row = std::get<BotRow>(entry.value);
            // The cast gives null for a new id as well, since take returns null when there is no
            // view.
            if (auto *rowView = qobject_cast<BotRowView *>(view)) {
                rowView->setRow(row);
            } else {
                // The handler keeps the call id, not the row, because every setTurn replaces the
                // rows. At the click it looks up the current one, whose actionId may have been
                // missing when the view was built.
                const QString callId = row.callId;
                view = new BotRowView(row, [this, callId] {
                    for (const BotRow &current : m_turn.rows) {
                        if (current.callId == callId && current.actionId && m_bot) {
                            m_bot->undoAction(m_turn, current);
                            return;
                        }
                    }
                }, m_entries);
                view->setProperty("botPart", QStringLiteral("row"));
            }
        } else if (kind == EntryKind::card) {
            const BotCard &card = std::get<BotCard>(entry.value);
            if (auto *cardView = qobject_cast<BotCardView *>(view)) {
                cardView->setCard(card, m_busy);
            } else {
                // Both values are needed to find the card again, as one interrupt can put several
                // cards to the user.
                const QString interruptId = card.interruptId;
                const qint64 seq = card.seq;
                view = new BotCardView(card, m_busy, [this, interruptId, seq](const BotClient::Answer &answer, const QString &label) {
                    for (const BotCard &current : m_turn.cards) {
                        if (current.interruptId == interruptId && current.seq == seq && m_bot) {
                            m_bot->answer(m_turn, current, answer, label);
                            return;
                        }
                    }
                }, m_entries);
                view->setProperty("botPart", QStringLiteral("card"));
            }
        } else {
            const BotDraftRef &draft = std::get<BotDraftRef>(entry.value);
            // An existing draft view is left as it is when no updater is installed.
            if (view && pieces.updateDraftCard && pieces.draftCard) {
                pieces.updateDraftCard(view, draft);
            } else if (!view) {
                const QString draftId = draft.draftId;
                auto open = [this, draftId] {
                    if (m_openDraft) {
                        m_openDraft(draftId);
                    }
                };
                view = pieces.draftCard ? pieces.draftCard(draft, open, m_entries)
                                        : botStandIn(QStringLiteral("BotDraftCard"), draft.title, m_entries);
                view->setProperty("botPart", QStringLiteral("draft"));
            }
        }
        kept.insert(id, view);
    }
    // Views of entries no longer listed go.
    for (QWidget *gone : std::as_const(m_entryViews)) {
        // deleteLater keeps the object alive until control is back in the event loop, so a view
        // whose own click led here is not destroyed under its handler.
        gone->hide();
        gone->deleteLater();
    }
    m_entryViews = kept;
    if (order != m_entryOrder) {
        for (int i = 0; i < order.size(); ++i) {
            QWidget *view = m_entryViews.value(order.at(i));
            // Going upwards, all indexes below i are already final. A new view has index -1 and is
            // simply inserted; removeWidget takes an old one out of the layout without deleting
            // it.
            if (m_entryColumn->indexOf(view) != i) {
                m_entryColumn->removeWidget(view);
                m_entryColumn->insertWidget(i, view);
            }
        }
        m_entryOrder = order;
    }
    m_entries->setVisible(!order.isEmpty());
}

// Names the shown parts from top to bottom, with one name per entry in place of the container's.
QStringList BotTurnView::parts() const
{
    QStringList names;
    for (int slot = 0; slot < slotCount; ++slot) {
        QWidget *widget = m_slots[slot];
        // isHidden looks at the widget's own state, so parts that showSlot has shown are still
        // listed when a parent is not on screen.
        if (!widget || widget->isHidden()) {
            continue;
        }
        if (slot == entriesSlot) {
            for (const QString &id : m_entryOrder) {
                names.append(m_entryViews.value(id)->property("botPart").toString());
            }
        } else if (slot == taskSlot) {
            // Fixed names, since a task widget made by an installed piece need not carry a known
            // object name.
            names.append(QStringLiteral("task"));
        } else if (slot == statusSlot) {
            names.append(QStringLiteral("status"));
        } else {
            names.append(widget->objectName());
        }
    }
    return names;
}

} // namespace quillary
