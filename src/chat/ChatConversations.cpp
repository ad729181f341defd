/*
 * Shows the current conversation's title as a button that drops down a card for searching,
 * opening, renaming and deleting conversations. The header makes a new card at each opening and
 * deletes it at closing, so the card's state lasts for one showing. Typing restarts a delay on the
 * model's clock; when it runs out, a coroutine asks the model, and the answer is taken only if its
 * key still matches the search. The card redraws by rebuilding its rows from that search state and
 * the model. Rows hold no logic of their own: they call back into the card, which starts the
 * model's operations.
 */
#include "ChatConversations.h"
#include "ChatOverlayCard.h"

#include "ChatModel.h"
#include "ChatPageHelpers.h"
#include "ChatTurnViews.h"

#include "app/ui/Dateline.h"
#include "app/ui/MotionPrefs.h"
#include "app/ui/Theme.h"
#include "markdown/NotePlainText.h"
#include "platform/Clock.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace quillary {

// --- ConversationSearch ---

bool ConversationSearch::isSearching() const
{
    // Spaces and tabs at the ends are stripped from a copy, for this test alone: the query stays
    // as typed. A query of two spaces counts as no search, while " tax " counts as one.
    QString trimmed = query;
    while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
        trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
        trimmed.chop(1);
    return !trimmed.isEmpty();
}

// While a first answer is awaited, a search lists nothing rather than all conversations, so
// unfiltered rows are not mistaken for matches.
QList<Conversation> ConversationSearch::listed(const QList<Conversation> &all) const
{
    if (isSearching())
        return results.value_or(QList<Conversation>{});
    return all;
}

// Refuses an answer whose key is no longer the current one, and one that comes after the field was
// blanked. Answers may arrive out of order, and without this an old one could replace newer
// results. False tells the caller that nothing changed.
bool ConversationSearch::takeAnswer(const QString &askedKey, QList<Conversation> answer)
{
    if (askedKey != key() || !isSearching())
        return false;
    results = std::move(answer);
    return true;
}

namespace {

// The key is fixed when the question is asked and comes back with the answer. The card is tested
// after the wait, not before, because the user may close it in the meantime.
QCoro::Task<void> chatSwitcherSearch(QPointer<ChatModel> chat, QString query, QString key,
                                     QPointer<ChatConversationsSwitcher> card)
{
    if (!chat)
        co_return;
    QList<Conversation> found = co_await chat->searchConversations(query);
    if (card)
        card->takeSearchAnswer(key, std::move(found));
}

// The conversation is copied into the coroutine, since the row that was clicked and its card may
// be deleted before the model has finished.
QCoro::Task<void> chatSwitcherOpen(QPointer<ChatModel> chat, Conversation conversation)
{
    if (chat)
        co_await chat->openConversation(conversation);
}

// Search results are the card's own copy and would keep the old title, so the card searches again
// once the rename has ended. It must come after the wait, or the search could still find the old
// title.
QCoro::Task<void> chatSwitcherRename(QPointer<ChatModel> chat, Conversation conversation, QString title,
                                     QPointer<ChatConversationsSwitcher> card)
{
    if (chat)
        co_await chat->renameConversation(conversation, title);
    if (card)
        card->searchAgain();
}

// As with a rename, the search is repeated after the wait, so that the deleted conversation leaves
// the copied results.
QCoro::Task<void> chatSwitcherDelete(QPointer<ChatModel> chat, Conversation conversation,
                                     QPointer<ChatConversationsSwitcher> card)
{
    if (chat)
        co_await chat->deleteConversation(conversation);
    if (card)
        card->searchAgain();
}

// One conversation of the switcher: title and snippet; rename and delete while hovered or open.
class ChatConversationRow : public QWidget {
public:
    // Builds one of two forms: a lone text field while renaming, or the open button with rename
    // and delete beside it. The first form returns early and leaves m_title, m_rename and m_delete
    // null.
    ChatConversationRow(const Conversation &conversation, bool active, bool renaming, const QString &renameText,
                        ChatConversationsSwitcher *card)
        : QWidget(card)
        , m_active(active)
    {
        setObjectName(QStringLiteral("chatConversationRow"));
        // Makes Qt send the HoverEnter and HoverLeave events that event() waits for.
        setAttribute(Qt::WA_Hover);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(8);
        if (renaming) {
            auto *field = new QLineEdit(renameText, this);
            field->setObjectName(QStringLiteral("chatRenameField"));
            field->setFont(Theme::displayFont(15));
            field->setFrame(false);
            field->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::ink.name()));
            // The conversation is captured by value here and in the handlers below, so a row keeps
            // working on its own copy when the model's list changes.
            connect(field, &QLineEdit::returnPressed, card,
                    [card, conversation, field] { card->commitRename(conversation, field->text()); });
            row->addWidget(field, 1);
            return;
        }
        auto *main = new QPushButton(this);
        main->setObjectName(QStringLiteral("chatConversationOpen"));
        main->setFlat(true);
        main->setCursor(Qt::PointingHandCursor);
        main->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; text-align: left; }"));
        auto *texts = new QVBoxLayout(main);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        m_title = new QLabel(conversation.title.value_or(QStringLiteral("New conversation")), main);
        m_title->setFont(Theme::displayFont(15));
        // The labels lie on top of the button and would take its clicks; with this attribute the
        // mouse passes through them.
        m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(m_title);
        if (conversation.snippet) {
            // The last message's start, as Markdown: shown as plain text, as the library's rows show theirs.
            auto *snippet = new QLabel(markdownPlainText(*conversation.snippet), main);
            snippet->setObjectName(QStringLiteral("chatConversationSnippet"));
            snippet->setFont(Theme::displayFont(13));
            snippet->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
            snippet->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(snippet);
        }
        // A push button measures its own text, which is empty here, and not the layout inside it.
        // The height is therefore taken from the labels: a title of 20, the spacing of 2 and a
        // snippet of 17 ask for 39.
        main->setMinimumHeight(texts->sizeHint().height());
        connect(main, &QPushButton::clicked, card, [card, conversation] { card->open(conversation); });
        row->addWidget(main, 1);
        m_rename = new ChatGlyphButton(Glyph::penSquare, 13, QSize(20, 20), this);
        m_rename->setObjectName(QStringLiteral("chatConversationRename"));
        m_rename->setToolTip(QStringLiteral("Rename"));
        connect(m_rename, &QAbstractButton::clicked, card, [card, conversation] { card->beginRename(conversation); });
        m_delete = new ChatGlyphButton(Glyph::trash, 13, QSize(20, 20), this);
        m_delete->setObjectName(QStringLiteral("chatConversationDelete"));
        m_delete->setToolTip(QStringLiteral("Delete"));
        connect(m_delete, &QAbstractButton::clicked, card, [card, conversation] { card->remove(conversation); });
        row->addWidget(m_rename);
        row->addWidget(m_delete);
        // Sets the resting look, so it has to follow the creation of the title and both buttons.
        lightUp(false);
    }

protected:
    // Hover is watched on the row as a whole, so the buttons do not vanish when the pointer moves
    // from the title onto them. The event still goes on to QWidget.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::HoverEnter)
            lightUp(true);
        else if (event->type() == QEvent::HoverLeave)
            lightUp(false);
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!(m_active || m_hovering))
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // An alpha of 13 out of 255 is about 5 %, a faint wash over the card.
        painter.setBrush(QColor(255, 248, 227, 13));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    // The active conversation stays lit after the pointer has left, and so keeps its buttons
    // visible.
    void lightUp(bool hovering)
    {
        m_hovering = hovering;
        const bool lit = m_active || hovering;
        if (m_title)
            m_title->setStyleSheet(QStringLiteral("color: %1;").arg((lit ? Theme::ink : Theme::muted).name()));
        // Both buttons are made together or not at all, so testing one covers the other.
        if (m_rename) {
            m_rename->setVisible(lit);
            m_delete->setVisible(lit);
        }
        update();
    }

    bool m_active = false;
    bool m_hovering = false;
    // These three stay null in a row that is being renamed.
    QLabel *m_title = nullptr;
    ChatGlyphButton *m_rename = nullptr;
    ChatGlyphButton *m_delete = nullptr;
};

} // namespace

// --- ChatConversationsSwitcher ---

ChatConversationsSwitcher::ChatConversationsSwitcher(ChatModel *chat, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
{
    setObjectName(QStringLiteral("chatConversationsSwitcher"));
    // Only the width is fixed: renderList() lets the height follow the list.
    setFixedWidth(460);
    giveOverlayCardShadow(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *fresh = new QPushButton(QStringLiteral("+ New conversation"), this);
    fresh->setObjectName(QStringLiteral("chatNewConversation"));
    fresh->setFont(Theme::displayFont(15));
    fresh->setCursor(Qt::PointingHandCursor);
    fresh->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 12px 18px;"
                                        " text-align: left; }")
                             .arg(Theme::ink.name()));
    connect(fresh, &QPushButton::clicked, this, [this] {
        if (m_chat)
            m_chat->newConversation();
        // Asked for even without a model, so the click still closes the card.
        Q_EMIT closeRequested();
    });
    column->addWidget(fresh);
    auto *line = new QWidget(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::line.name()));
    column->addWidget(line);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("chatConversationSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search conversations"));
    m_search->setFont(Theme::displayFont(14));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: rgba(255,248,227,13); border: 1px solid %2;"
                                           " border-radius: 8px; padding: 7px 10px; }")
                                .arg(Theme::ink.name(), Theme::line.name()));
    // Needed for Escape, which the filter turns into clearing the search or closing the card.
    m_search->installEventFilter(this);
    auto *searchBox = new QVBoxLayout;
    searchBox->setContentsMargins(14, 12, 14, 0);
    searchBox->addWidget(m_search);
    column->addLayout(searchBox);
    // Also runs when code changes the text, so clearing the field on Escape goes through the same
    // steps as typing.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_state.query = text;
        restartSearch();
    });

    m_section = new Dateline(QStringLiteral("Recent"), Theme::muted, 11, this);
    m_section->setContentsMargins(18, 12, 18, 4);
    auto *sectionBox = new QVBoxLayout;
    sectionBox->setContentsMargins(18, 12, 18, 4);
    sectionBox->addWidget(m_section);
    column->addLayout(sectionBox);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Made without a parent, since setWidget() below hands it to the scroll area, which then owns
    // it.
    m_listContent = new QWidget;
    m_listContent->setStyleSheet(QStringLiteral("background: transparent;"));
    m_listColumn = new QVBoxLayout(m_listContent);
    m_listColumn->setContentsMargins(8, 0, 8, 10);
    m_listColumn->setSpacing(2);
    m_scroll->setWidget(m_listContent);
    column->addWidget(m_scroll);

    if (m_chat)
        connect(m_chat, &ChatModel::conversationsChanged, this, &ChatConversationsSwitcher::renderList);
    // Fills the list for the first time. It comes last because it uses the section line, the
    // scroll area and the list column.
    renderList();
}

ChatConversationsSwitcher::~ChatConversationsSwitcher()
{
    // Takes back a search still waiting on the model's clock, which outlives this card.
    stopDebounce();
}

// Finds a row by the property that renderList() puts on it. The result is null for a conversation
// not listed now, for instance one filtered out by a search, and holds only until the next redraw.
QWidget *ChatConversationsSwitcher::row(const QString &id) const
{
    for (int i = 0; i < m_listColumn->count(); ++i) {
        QWidget *child = m_listColumn->itemAt(i)->widget();
        if (child && child->property("conversationId").toString() == id)
            return child;
    }
    return nullptr;
}

// Each edit cancels the wait of the one before, so typing "tax" quickly asks once, for "tax", and
// not for "t" and "ta". A blank query needs no wait: the results are dropped and the full list
// returns at once. During a wait the earlier answer stays listed until a new one replaces it.
void ChatConversationsSwitcher::restartSearch()
{
    stopDebounce();
    if (!m_state.isSearching()) {
        m_state.results.reset();
        renderList();
        return;
    }
    if (m_chat) {
        m_debounce = m_chat->clock().schedule(ConversationSearch::kDebounceMs, [self = QPointer<ChatConversationsSwitcher>(this)] {
            if (self) {
                // Zeroed as soon as the timer fires, so that stopDebounce() does not later cancel
                // an id that is already spent.
                self->m_debounce = 0;
                self->runSearch();
            }
        });
    }
    // The section line changes to "Results" now, without waiting for the answer.
    renderList();
}

// An id of 0 means that no search is waiting. If the model is gone there is no clock to ask, and
// the id is simply forgotten.
void ChatConversationsSwitcher::stopDebounce()
{
    if (m_debounce != 0 && m_chat)
        m_chat->clock().cancel(m_debounce);
    m_debounce = 0;
}

// Query and key are read at the same moment, so the key describes exactly the question being
// asked.
void ChatConversationsSwitcher::runSearch()
{
    QCoro::Task<void> searching =
        chatSwitcherSearch(m_chat, m_state.query, m_state.key(), QPointer<ChatConversationsSwitcher>(this));
}

void ChatConversationsSwitcher::takeSearchAnswer(const QString &key, QList<Conversation> answer)
{
    if (m_state.takeAnswer(key, std::move(answer)))
        renderList();
}

// Used after a rename or a delete, when the same words may have different matches. With a blank
// query restartSearch() merely redraws the list.
void ChatConversationsSwitcher::searchAgain()
{
    ++m_state.generation;
    restartSearch();
}

void ChatConversationsSwitcher::open(const Conversation &conversation)
{
    // The coroutine has already copied what it needs when the card asks to be closed, so opening
    // goes on without the card.
    QCoro::Task<void> opening = chatSwitcherOpen(m_chat, conversation);
    Q_EMIT closeRequested();
}

// The rename is remembered in the card and not in the row, because rows are thrown away at each
// redraw. One id means that one row at a time can be renamed. A conversation without a title
// starts with an empty field, not with the "New conversation" shown in its place.
void ChatConversationsSwitcher::beginRename(const Conversation &conversation)
{
    m_renameText = conversation.title.value_or(QString());
    m_renamingId = conversation.id;
    renderList();
}

void ChatConversationsSwitcher::commitRename(const Conversation &conversation, const QString &text)
{
    // Cleared before the rename starts, because the coroutine may reach searchAgain() and redraw
    // before it returns; the redraw must not make the field again.
    m_renamingId.reset();
    QCoro::Task<void> renaming =
        chatSwitcherRename(m_chat, conversation, text, QPointer<ChatConversationsSwitcher>(this));
    // The field goes once this handler has returned.
    QMetaObject::invokeMethod(this, &ChatConversationsSwitcher::renderList, Qt::QueuedConnection);
}

// The row is not removed here: it goes when the model reports the change or the repeated search
// redraws the list.
void ChatConversationsSwitcher::remove(const Conversation &conversation)
{
    QCoro::Task<void> deleting =
        chatSwitcherDelete(m_chat, conversation, QPointer<ChatConversationsSwitcher>(this));
}

// Throws the rows away and builds them again from the search state, the model's list and the
// rename in progress. Whatever must survive a redraw has to be kept in the card or the model.
void ChatConversationsSwitcher::renderList()
{
    m_section->setText(m_state.isSearching() ? QStringLiteral("Results") : QStringLiteral("Recent"));
    while (QLayoutItem *item = m_listColumn->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A redraw can start inside a row's own click, as when beginRename() is called, so the
            // row must outlive this call and is deleted later. Until then it is hidden, or it
            // would show behind the new rows. The layout item is not in use and can go at once.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (!m_chat)
        return;
    if (m_state.showsNoMatch()) {
        auto *none = new QLabel(QStringLiteral("No conversations match."), m_listContent);
        none->setObjectName(QStringLiteral("chatNoMatch"));
        none->setFont(Theme::displayFont(13));
        none->setContentsMargins(10, 8, 10, 8);
        none->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
        m_listColumn->addWidget(none);
    }
    QLineEdit *renameField = nullptr;
    for (const Conversation &conversation : m_state.listed(m_chat->conversations())) {
        const bool active = m_chat->conversationId() == conversation.id;
        auto *row = new ChatConversationRow(conversation, active, m_renamingId == conversation.id, m_renameText, this);
        // The row is made with the card as parent, because it needs the card for its callbacks,
        // and is then moved into the scrolled content.
        row->setParent(m_listContent);
        row->setProperty("conversationId", conversation.id);
        m_listColumn->addWidget(row);
        if (m_renamingId == conversation.id)
            renameField = row->findChild<QLineEdit *>(QStringLiteral("chatRenameField"));
    }
    // Holds the rows at the top when they are shorter than the list.
    m_listColumn->addStretch(1);
    // Rows made while the card shows start hidden (a new child of a visible parent), and a
    // layout leaves hidden widgets out of its size: shown now, they count in the list's height.
    for (int i = 0; i < m_listColumn->count(); ++i) {
        if (QWidget *child = m_listColumn->itemAt(i)->widget())
            child->show();
    }
    m_listContent->adjustSize();
    // The list is as tall as its rows up to 420, then it scrolls. Three rows of 50 with 2 between
    // them and the bottom margin of 10 give 164; ten such rows would need 528 and get 420.
    m_scroll->setFixedHeight(std::min(420, m_listColumn->sizeHint().height()));
    adjustSize();
    // Left until the rows are shown and sized, so that the field can take the keyboard at once.
    if (renameField)
        renameField->setFocus();
}

void ChatConversationsSwitcher::paintEvent(QPaintEvent *)
{
    paintOverlayCard(this);
}

bool ChatConversationsSwitcher::eventFilter(QObject *watched, QEvent *event)
{
    // Escape belongs to the field while it has focus, not to the page's close-the-topmost shortcut.
    if (watched == m_search && event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Once the override is accepted, Qt delivers the key as an ordinary KeyPress, which the
        // next test handles.
        event->accept();
        return true;
    }
    if (watched == m_search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // The first Escape clears a search and the next one closes the card. A field holding only
        // blanks is not a search, so there the first Escape closes it.
        if (m_state.isSearching())
            m_search->clear();
        else
            Q_EMIT closeRequested();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatConversationsSwitcher::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Typing searches right after opening, without a click in the field.
    m_search->setFocus();
}

// --- ChatConversationsHeader ---

ChatConversationsHeader::ChatConversationsHeader(ChatModel *chat, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
{
    setObjectName(QStringLiteral("chatConversationsHeader"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(32, 40, 0, 0);
    m_column->setSpacing(10);
    // The pages place the header by hand, so nothing else would grow it when the switcher's
    // list grows: it keeps to its column's size.
    m_column->setSizeConstraint(QLayout::SetFixedSize);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("chatConversationsTitle"));
    m_button->setFont(Theme::displayFont(22, MDFontWeight::semibold));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setToolTip(QStringLiteral("Conversations"));
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; text-align: left; }")
                                .arg(Theme::ink.name()));
    // The title button opens and closes on the same 0.14 s.
    connect(m_button, &QPushButton::clicked, this,
            [this] { applyOpen(!isOpen(), ChatPageControls::kToggleDropdownSeconds); });
    // Keeps the current setting at hand, since applyOpen() passes it to both fades.
    MotionPrefs::shared().follow(this, [this](bool reduce) { m_reduceMotion = reduce; });
    m_column->addWidget(m_button, 0, Qt::AlignLeft);
    m_column->addStretch(1);
    if (m_chat) {
        connect(m_chat, &ChatModel::conversationsChanged, this, &ChatConversationsHeader::refresh);
        connect(m_chat, &ChatModel::stateChanged, this, &ChatConversationsHeader::refresh);
    }
    refresh();
}

QString ChatConversationsHeader::title() const
{
    return m_chat ? currentConversationTitle(*m_chat) : QStringLiteral("New conversation");
}

void ChatConversationsHeader::setOpen(bool open)
{
    // A close asked for here, such as the card's own request, uses the dismiss time, while the
    // title button passes the toggle time in both directions.
    applyOpen(open, open ? ChatPageControls::kToggleDropdownSeconds : ChatPageControls::kDismissSeconds);
}

void ChatConversationsHeader::applyOpen(bool open, double seconds)
{
    // A repeated request ends here, so a second close neither touches a card that is gone nor
    // emits openChanged again.
    if (open == isOpen())
        return;
    // Rounded, not cut off, because a product of doubles can land just below the whole number:
    // 0.14 s is to give 140 and never 139.
    const int ms = static_cast<int>(std::lround(seconds * 1000));
    // Guarded because the handlers of openChanged run before it is used at the end, and the
    // picture may be gone by then.
    QPointer<QWidget> afterimage;
    if (open) {
        // A new card each time: no query, result or rename survives a closing.
        m_switcher = new ChatConversationsSwitcher(m_chat, this);
        connect(m_switcher, &ChatConversationsSwitcher::closeRequested, this, [this] { setOpen(false); });
        // Index 1 lies between the title at 0 and the stretch that follows it.
        m_column->insertWidget(1, m_switcher, 0, Qt::AlignLeft);
        // A child added to a visible parent starts hidden, so the card has to be shown before it
        // is faded in.
        m_switcher->show();
        fadeInOverlayCard(m_switcher, ms, m_reduceMotion);
    } else {
        // The card goes at once (its search stops, nothing more reaches it); its picture fades
        // over the page, since the header shrinks to the title now.
        afterimage = fadeOutOverlayCard(m_switcher, parentWidget() ? parentWidget() : this, ms, m_reduceMotion);
        // Hiding the card's focused field would hand the keyboard to the next control in the
        // window, whichever it is; the page decides where it goes instead.
        if (QWidget *focus = QApplication::focusWidget(); focus && m_switcher->isAncestorOf(focus))
            focus->clearFocus();
        m_switcher->hide();
        // The close often comes from a signal of the card itself, whose code is still running, so
        // it is deleted later. The pointer is cleared at once, which makes the header count as
        // closed for refresh() below.
        m_switcher->deleteLater();
        m_switcher = nullptr;
    }
    refresh();
    adjustSize();
    // Sent after the arrow and the size have been brought up to date, so a page that lays itself
    // out in response measures the final header.
    Q_EMIT openChanged(open);
    // Above whatever the page raised while rearranging its layers.
    if (afterimage)
        afterimage->raise();
}

void ChatConversationsHeader::refresh()
{
    // ⌃ while open, ⌄ while closed.
    m_button->setText(title() + (isOpen() ? QStringLiteral("  ⌃") : QStringLiteral("  ⌄")));
    // The button takes its new text's width first, because the header's size is then worked out
    // from it.
    m_button->adjustSize();
    adjustSize();
}

} // namespace quillary
