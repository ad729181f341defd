/*
 * Shows a conversation as a column of turns above a composer and redraws both from the model.
 * Every turnsChanged signal runs renderTurns, renderState and renderComposer, while loadingChanged
 * runs renderState alone. Turns are matched by key: a turn's row is either a built view in
 * m_turnViews or an empty widget of guessed height in m_placeholders, and m_order holds the keys
 * as the layout has them. Scrolling, or a zero timer after a render, calls buildNearViewport,
 * which swaps placeholders near the viewport for real views. Typed text goes from eventFilter or
 * the send button to submit and on to the model.
 */
#include "BotThreadView.h"

#include "BotColumnLayout.h"
#include "BotThreadModel.h"
#include "BotTurnView.h"
#include "BotViewActions.h"
#include "BotViewPieces.h"

#include "app/ui/ArcSpinner.h"
#include "app/ui/Glyph.h"
#include "app/ui/StickToBottomScrollView.h"
#include "app/ui/Theme.h"
#include "chat/ChatPromptHeading.h"
#include "chat/ChatSendButton.h"
#include "chat/EmptyStatePrompt.h"
#include "markdown/MDFont.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QCoreApplication>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace quillary {
namespace {

// The composer's outlined box.
class BotComposerBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::line, 1));
        // The half-pixel inset centres the one-pixel pen inside the widget; on the bare rect half
        // of the stroke would fall outside and be clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
};

// Sets two palette roles because the widgets passed in read different ones: a QLabel draws with
// WindowText, a QPlainTextEdit with Text.
void setBotTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

BotStopButton::BotStopButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("botStop"));
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Stop"));
    setToolTip(QStringLiteral("Stop"));
}

void BotStopButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::lineStrong, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const qreal size = 11;
    // The 11-pixel glyph is centred in the 30-pixel button: (30 - 11) / 2 puts its corner at 9.5,
    // 9.5.
    paintGlyph(painter, Glyph::square, QRectF((width() - size) / 2, (height() - size) / 2, size, size), Theme::ink);
}

// Builds all children first and connects the model after that, since the render methods use the
// prompt, spinner, composer and buttons without null checks. The render calls at the end fill the
// view from the model's present state, so it does not depend on a later signal. A null model is
// allowed: the connections are skipped and the composer still works as a text field.
BotThreadView::BotThreadView(BotThreadModel *bot, BotThreadViewOptions options, QWidget *parent)
    : QWidget(parent)
    , m_bot(bot)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("botThreadView"));
    setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_scroll = new StickToBottomScrollView(this);
    m_scroll->setObjectName(QStringLiteral("botTranscript"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->widget()->setAutoFillBackground(false);
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("botTurnColumn"));
    m_turnColumn = new BotColumnLayout(column);
    m_turnColumn->setContentsMargins(16, 20, 16, 16);
    m_turnColumn->setSpacing(20);

    m_empty = new QWidget(column);
    m_empty->setObjectName(QStringLiteral("botEmptyState"));
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(16, 160, 16, 0);
    emptyColumn->setSpacing(10);
    m_prompt = new ChatPromptHeading(m_empty);
    m_prompt->setHeading(emptyStatePrompt(QDateTime::currentDateTime()));
    m_prompt->setObjectName(QStringLiteral("botPrompt"));
    QFont promptFont = Theme::displayFont(45, MDFontWeight::semibold);
    promptFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.45);
    m_prompt->setFont(promptFont);
    m_prompt->setAlignment(Qt::AlignHCenter);
    setBotTextColor(m_prompt, Theme::ink);
    auto *invitation = new QLabel(
        QStringLiteral("Ask about anything you've saved, or have Quillary Bot organize and write in your library."), m_empty);
    invitation->setObjectName(QStringLiteral("botInvitation"));
    invitation->setFont(Theme::displayFont(15));
    invitation->setAlignment(Qt::AlignHCenter);
    invitation->setWordWrap(true);
    setBotTextColor(invitation, Theme::muted);
    emptyColumn->addWidget(m_prompt);
    emptyColumn->addWidget(invitation);
    // The empty state takes index 0 and the spinner index 1. renderTurns inserts the turn rows
    // from index 1 on, which pushes the spinner down, so the empty state has to stay first even
    // while hidden.
    m_turnColumn->insertWidget(0, m_empty);

    m_spinner = new ArcSpinner(column);
    m_spinner->setObjectName(QStringLiteral("botLoading"));
    m_turnColumn->insertWidget(1, m_spinner, Qt::AlignHCenter);
    m_scroll->addRow(column);
    // Scrolling is what brings distant placeholders into range. Once none is left, the check makes
    // each further scroll step cost nothing.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_placeholders.isEmpty()) {
            buildNearViewport();
        }
    });
    layout->addWidget(m_scroll, 1);

    auto *composerArea = new QWidget(this);
    composerArea->setObjectName(QStringLiteral("botComposerArea"));
    auto *composerColumn = new QVBoxLayout(composerArea);
    composerColumn->setContentsMargins(16, 10, 16, 10);
    composerColumn->setSpacing(4);
    m_tooLong = new QLabel(QStringLiteral("Your message is too long. Shorten it to send."), composerArea);
    m_tooLong->setObjectName(QStringLiteral("botTooLong"));
    m_tooLong->setFont(Theme::displayFont(11));
    setBotTextColor(m_tooLong, Theme::muted);
    m_tooLong->hide();
    composerColumn->addWidget(m_tooLong);
    auto *box = new BotComposerBox(composerArea);
    box->setObjectName(QStringLiteral("botComposerBox"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    m_field = new QPlainTextEdit(box);
    m_field->setObjectName(QStringLiteral("botComposer"));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setFont(MDFont::named(QStringLiteral("Satoshi-Light"), m_options.textSize + 2).toQFont());
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_field->viewport()->setAutoFillBackground(false);
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    m_field->document()->setDocumentMargin(4);
    setBotTextColor(m_field, Theme::ink);
    // Catches Return and Enter before the field turns them into line breaks.
    m_field->installEventFilter(this);
    // A new width wraps the text (its line count changes) or the placeholder again.
    m_field->viewport()->installEventFilter(this);
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &BotThreadView::fitComposer);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        renderComposer();
        fitComposer();
    });
    row->addWidget(m_field, 1, Qt::AlignBottom);
    m_send = new ChatSendButton(30, 13, QStringLiteral("botSend"), box);
    m_send->setAccessibleName(QStringLiteral("Send"));
    connect(m_send, &QAbstractButton::clicked, this, &BotThreadView::submit);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    m_stop = new BotStopButton(box);
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        // m_bot is a QPointer, so it reads null if the model is destroyed before this view, and
        // the click then does nothing.
        if (m_bot) {
            m_bot->stop();
        }
    });
    row->addWidget(m_stop, 0, Qt::AlignBottom);
    composerColumn->addWidget(box);
    layout->addWidget(composerArea);

    if (m_bot) {
        connect(m_bot, &BotThreadModel::turnsChanged, this, [this] {
            renderTurns();
            renderState();
            renderComposer();
        });
        connect(m_bot, &BotThreadModel::loadingChanged, this, &BotThreadView::renderState);
    }
    renderTurns();
    renderState();
    renderComposer();
    fitComposer();
}

QString BotThreadView::draft() const
{
    return m_field->toPlainText();
}

void BotThreadView::setDraft(const QString &text)
{
    m_field->setPlainText(text);
}

// Walks m_order because the hash has no order of its own; keys that still have a placeholder are
// skipped.
QList<BotTurnView *> BotThreadView::turnViews() const
{
    QList<BotTurnView *> views;
    for (const QString &key : m_order) {
        if (BotTurnView *view = m_turnViews.value(key)) {
            views.append(view);
        }
    }
    return views;
}

// Works from counts alone, without measuring any text. With a 200-character answer holding two
// line breaks, and one row, answerLines is 1 + 2 + 2 = 5 and the height 40 + 10 + 42 + 130 = 222.
// The length of the user's message is not counted.
int BotThreadView::estimatedHeight(const BotTurn &turn)
{
    const int answerLines = turn.text.isEmpty() ? 0 : 1 + int(turn.text.size() / 90) + int(turn.text.count(QLatin1Char('\n')));
    return 40 + 10 + int(turn.rows.size()) * 42 + int(turn.cards.size()) * 200 + int(turn.drafts.size()) * 60 + answerLines * 26;
}

// Returns the widget that stands in the column for a turn, built or not, and null for a key in
// neither hash.
QWidget *BotThreadView::rowOf(const QString &key) const
{
    if (BotTurnView *view = m_turnViews.value(key)) {
        return view;
    }
    return m_placeholders.value(key);
}

BotTurnView *BotThreadView::makeTurnView(const BotTurn &turn, bool busy, bool last)
{
    auto *view = new BotTurnView(turn, m_bot, m_options.textSize, [this](const QString &id) { openDraft(id); },
                                 m_turnColumn->parentWidget());
    // The constructor has already taken busy and last from the model, so this call returns early
    // unless the arguments differ from what it found.
    view->setTurn(turn, busy, last);
    return view;
}

// Matches the model's turns with the widgets already there. Each key is taken out of the old
// hashes, so what remains in them afterwards belongs to turns that are gone. A turn that has a
// placeholder keeps it here, even near the end; only buildNearViewport replaces it.
void BotThreadView::renderTurns()
{
    if (!m_bot) {
        return;
    }
    const QList<BotTurn> &turns = m_bot->turns();
    const bool busy = m_bot->isRunning();
    const QString lastKey = turns.isEmpty() ? QString() : turns.last().key;
    // New turns far above the end wait as placeholders: a long conversation opens at its end,
    // and only what is near it is built.
    const int budget = qMax(2700, 3 * m_scroll->viewport()->height());
    int fromEnd = 0;
    QSet<QString> nearEnd;
    // The sum is tested before a turn is added, so the last turn gets a real view even if its
    // estimate alone exceeds the budget. With a viewport 800 high the budget is 2700 (3 * 800 is
    // less), and turns estimated at 222 plus the column spacing of 20 reach it with the twelfth.
    // This choice matters only for turns that have no widget yet.
    for (qsizetype i = turns.size() - 1; i >= 0 && fromEnd < budget; --i) {
        nearEnd.insert(turns.at(i).key);
        fromEnd += estimatedHeight(turns.at(i)) + 20;
    }
    QStringList order;
    order.reserve(turns.size());
    QHash<QString, BotTurnView *> keptViews;
    QHash<QString, QWidget *> keptPlaceholders;
    QWidget *column = m_turnColumn->parentWidget();
    for (const BotTurn &turn : turns) {
        order.append(turn.key);
        if (BotTurnView *view = m_turnViews.take(turn.key)) {
            view->setTurn(turn, busy, turn.key == lastKey);
            keptViews.insert(turn.key, view);
        } else if (QWidget *placeholder = m_placeholders.take(turn.key)) {
            keptPlaceholders.insert(turn.key, placeholder);
        } else if (nearEnd.contains(turn.key)) {
            keptViews.insert(turn.key, makeTurnView(turn, busy, turn.key == lastKey));
        } else {
            auto *placeholder = new QWidget(column);
            placeholder->setObjectName(QStringLiteral("botTurnPlaceholder"));
            // The fixed height keeps the scroll range near its final size before the turn is
            // built.
            placeholder->setFixedHeight(estimatedHeight(turn));
            keptPlaceholders.insert(turn.key, placeholder);
        }
    }
    // Hidden at once because deleteLater waits for the event loop, and the old rows would stay on
    // screen until then.
    for (QWidget *gone : std::as_const(m_turnViews)) {
        gone->hide();
        gone->deleteLater();
    }
    for (QWidget *gone : std::as_const(m_placeholders)) {
        gone->hide();
        gone->deleteLater();
    }
    m_turnViews = keptViews;
    m_placeholders = keptPlaceholders;
    // While an answer grows the keys stay the same, so the layout is left alone. Going from A, B,
    // C to B, C moves B to index 1 and C to index 2, which leaves the hidden A behind them until
    // it is deleted.
    if (order != m_order) {
        // Turn rows stand between the empty state (index 0) and the spinner.
        for (int i = 0; i < order.size(); ++i) {
            QWidget *row = rowOf(order.at(i));
            const int at = m_turnColumn->indexOf(row);
            if (at != i + 1) {
                if (at >= 0) {
                    // takeAt hands over the layout item, and deleting that does not delete the
                    // widget it wraps. A new row has no item yet and gives -1.
                    delete m_turnColumn->takeAt(at);
                }
                m_turnColumn->insertWidget(i + 1, row);
            }
        }
        m_order = order;
    }
    if (!m_placeholders.isEmpty()) {
        // Deferred because buildNearViewport reads positions, which placeholders inserted just now
        // do not have yet.
        QTimer::singleShot(0, this, &BotThreadView::buildNearViewport);
    }
}

// Swaps the placeholders in range for real views at the same layout index, then corrects the
// scroll position by however far the first visible row moved. A hidden view returns at once and
// leaves its placeholders for a later scroll or render.
void BotThreadView::buildNearViewport()
{
    if (m_placeholders.isEmpty() || !m_bot || !isVisible()) {
        return;
    }
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int top = bar->value();
    const int screen = m_scroll->viewport()->height();
    const QList<BotTurn> &turns = m_bot->turns();
    QList<qsizetype> due;
    for (qsizetype i = 0; i < turns.size(); ++i) {
        QWidget *placeholder = m_placeholders.value(turns.at(i).key);
        // The range runs from one screen above the viewport to one below it. With top 3000 and
        // screen 800, a row qualifies if it ends at 2200 or later and starts at 4600 or earlier.
        if (placeholder && placeholder->geometry().bottom() >= top - screen && placeholder->y() <= top + 2 * screen) {
            due.append(i);
        }
    }
    if (due.isEmpty()) {
        return;
    }
    // The first row in view keeps its place on screen while rows above it change height.
    QWidget *anchor = nullptr;
    for (const QString &key : std::as_const(m_order)) {
        QWidget *row = rowOf(key);
        // Every key in m_order has a widget in one of the two hashes, which is why row is used
        // without a null check.
        if (row->geometry().bottom() >= top) {
            anchor = row;
            break;
        }
    }
    // Negative when the row begins above the viewport. An anchor at y 2900 with top 3000 gives
    // -100; if it ends up at y 3150, the bar is set to 3250 and the row again starts 100 above the
    // edge.
    const int anchorTop = anchor ? anchor->y() - top : 0;
    const bool busy = m_bot->isRunning();
    const QString lastKey = turns.last().key;
    for (qsizetype i : due) {
        const BotTurn &turn = turns.at(i);
        QWidget *placeholder = m_placeholders.take(turn.key);
        BotTurnView *view = makeTurnView(turn, busy, turn.key == lastKey);
        const int at = m_turnColumn->indexOf(placeholder);
        delete m_turnColumn->takeAt(at);
        m_turnColumn->insertWidget(at, view);
        // The anchor may itself be one of the placeholders; its view takes over, since the
        // placeholder has left the layout and no longer shows where the row is.
        if (anchor == placeholder) {
            anchor = view;
        }
        placeholder->deleteLater();
        m_turnViews.insert(turn.key, view);
    }
    // Runs the pending layout requests now. Without this, anchor->y() below would still give the
    // position from before the swap.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (anchor && !m_scroll->policy().following) {
        // Moving the bar can enter this method again through valueChanged. The loop over due is
        // finished by then, and each further pass either returns or uses up at least one
        // placeholder, so the recursion ends.
        bar->setValue(anchor->y() - anchorTop);
    }
}

// The invitation and the spinner exclude each other: one needs loading to be false, the other
// true, and both need a conversation without turns. With no model, the invitation shows if the
// options ask for it.
void BotThreadView::renderState()
{
    const bool noTurns = !m_bot || m_bot->turns().isEmpty();
    const bool loading = m_bot && m_bot->loading();
    const bool empty = m_options.emptyPrompt && noTurns && !loading;
    if (empty && !m_emptyShown) {
        // Each time the invitation comes back it follows the time of day.
        m_prompt->setHeading(emptyStatePrompt(QDateTime::currentDateTime()));
    }
    m_emptyShown = empty;
    m_empty->setVisible(empty);
    m_spinner->setVisible(loading && noTurns);
}

void BotThreadView::renderComposer()
{
    const QString text = draft();
    const bool busy = m_bot && m_bot->isRunning();
    m_tooLong->setVisible(botactions::messageTooLong(text));
    m_send->setVisible(!busy);
    m_send->setEnabled(botactions::sendable(text));
    m_stop->setVisible(busy);
    const bool answering = m_bot && m_bot->pendingCard().has_value();
    const QString placeholder = answering ? QStringLiteral("Or type your own answer") : m_options.placeholder;
    // A new placeholder can wrap to a different number of lines while the document stays the same,
    // so the field is refitted here instead of waiting for a document signal.
    if (m_field->placeholderText() != placeholder) {
        m_field->setPlaceholderText(placeholder);
        fitComposer();
    }
}

void BotThreadView::fitComposer()
{
    // One to six lines of the light face, then the field scrolls. The height is the one the
    // document's own layout gives its lines (fractional, unlike the rounded line spacing of
    // the font's metrics), so the field shows no scroll bar until the text passes six lines.
    QTextDocument *document = m_field->document();
    const qreal margin = document->documentMargin();
    qreal text = 0;
    int lines = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        text += document->documentLayout()->blockBoundingRect(block).height();
        lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    text = qMax<qreal>(0, text - margin); // the last block counts the margin below
    // Scales the height down to six lines' share: eight lines of 160 in total become 160 * 6 / 8 =
    // 120. With the margin of 4 and no frame, the field is then 120 + 8 + 2 = 130 high.
    if (lines > kMaxComposerLines) {
        text = text * kMaxComposerLines / lines;
    }
    // An empty field shows its whole placeholder, which the field wraps at its width.
    if (document->isEmpty() && !m_field->placeholderText().isEmpty()) {
        const int width = qMax(1, m_field->viewport()->width() - int(margin));
        const QRect wrapped = QFontMetrics(m_field->font()).boundingRect(QRect(0, 0, width, INT_MAX), Qt::AlignTop | Qt::TextWordWrap,
                                                                         m_field->placeholderText());
        text = qMax<qreal>(text, wrapped.height());
    }
    // The field scrolls once its content passes the viewport less one margin and a pixel.
    const int height = int(std::ceil(text + 2 * margin)) + 2 + 2 * m_field->frameWidth();
    // Setting the height resizes the viewport, which calls this method again through eventFilter;
    // the comparison stops that loop. The minimum is compared too, because the height can match
    // before it has been fixed.
    if (m_field->height() != height || m_field->minimumHeight() != height) {
        m_field->setFixedHeight(height);
    }
}

void BotThreadView::submit()
{
    const QString text = draft();
    if (!botactions::sendable(text) || !m_bot || m_bot->isRunning()) {
        return;
    }
    // The host is asked last, when the text, the model and its idle state already allow the send.
    // A refusal at any of these steps leaves the draft in the field.
    if (m_options.canSend && !m_options.canSend()) {
        return;
    }
    // Cleared before the model gets the text, so anything that runs during send or onSent finds an
    // empty draft; text keeps its own copy.
    m_field->clear();
    m_bot->send(text);
    if (m_options.onSent) {
        m_options.onSent();
    }
}

void BotThreadView::openDraft(const QString &draftId)
{
    // Recorded even when no reader is installed, so reading() tells which draft was last asked
    // for.
    m_reading = draftId;
    if (const auto &open = BotViewPieces::installed().openReader) {
        open(this, draftId, m_options.onOpenItem);
    }
}

bool BotThreadView::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport is recognised as a child of the field, as the filter is installed on just these
    // two objects.
    if (event->type() == QEvent::Resize && watched != m_field && watched->parent() == m_field) {
        fitComposer();
    }
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier) {
                m_field->insertPlainText(QStringLiteral("\n"));
            } else {
                submit();
            }
            // Swallows the key even if submit refused to send, so a plain Return never adds a line
            // break to the draft.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The view, the scroll viewport and its content widget have their own background fill turned off,
// so this one fill shows behind the whole conversation.
void BotThreadView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::canvas);
}

} // namespace quillary
