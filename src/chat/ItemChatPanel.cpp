#include "ItemChatPanel.h"

#include "ChatBubbleLabel.h"
#include "ChatClient.h"
#include "ChatSendButton.h"
#include "ItemChatModel.h"

#include "app/model/AppModel.h"
#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"
#include "app/ui/UserMessageLayout.h"
#include "endpoints/LocalFirst.h"
#include "markdown/MDFont.h"
#include "markdown/MarkdownText.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The composer's height for one line: the line, 8 points of padding above and below, the
// outline, and the document's own margin.
int oneLineComposerHeight(int lineHeight)
{
    return lineHeight + 16 + 2 + 8;
}

QLabel *itemChatNote(const QString &text, int size, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Theme::displayFont(size));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::muted.name()));
    return label;
}

// An answer: its Markdown, and under it the notice of a refusal of the shared AI allowance.
class ItemChatAnswer : public QWidget {
public:
    explicit ItemChatAnswer(QWidget *parent)
        : QWidget(parent)
    {
        auto *stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(10);
        m_text = new MarkdownText(this);
        stack->addWidget(m_text);
        m_limit = itemChatNote(QString(), 13, this);
        m_limit->setObjectName(QStringLiteral("itemChatLimit"));
        m_limit->hide();
        stack->addWidget(m_limit);
    }
    void setTurn(const ItemChatModel::Turn &turn)
    {
        if (m_text->markdown() != turn.content)
            m_text->setContent(turn.content, 16, false);
        m_limit->setVisible(turn.limit.has_value());
        m_limit->setText(turn.limit ? turn.limit->message : QString());
    }

private:
    MarkdownText *m_text = nullptr;
    QLabel *m_limit = nullptr;
};

// The fade over the transcript's top edge: the panel's colour to clear, 44 high.
class ItemChatTopFade : public QWidget {
public:
    explicit ItemChatTopFade(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(44);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient fade(0, 0, 0, height());
        QColor clear = Theme::canvas;
        clear.setAlpha(0);
        fade.setColorAt(0, Theme::canvas);
        fade.setColorAt(1, clear);
        painter.fillRect(rect(), fade);
    }
};

} // namespace

ItemChatPanel::ItemChatPanel(const QString &itemId, AppModel *model, QWidget *parent)
    : ItemChatPanel(itemId, model, ChatClient::shared(), parent)
{
}

ItemChatPanel::ItemChatPanel(const QString &itemId, AppModel *model, ChatClient &client, QWidget *parent)
    : QWidget(parent)
    , m_itemId(itemId)
    , m_model(model)
    , m_chat(ItemChatModel::forItem(itemId, client))
{
    setObjectName(QStringLiteral("itemChatPanel"));
    build();
    connect(m_chat.get(), &ItemChatModel::changed, this, &ItemChatPanel::render);
    render();
}

void ItemChatPanel::build()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::canvas);
    setPalette(pal);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *content = new QWidget;
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    m_turns = new QVBoxLayout(content);
    m_turns->setContentsMargins(16, 36, 16, 16);
    m_turns->setSpacing(14);
    m_empty = itemChatNote(QStringLiteral("Ask about this item. Answers stay in one thread."), 12, content);
    m_turns->addWidget(m_empty);
    m_turns->addStretch(1);
    m_scroll->setWidget(content);
    stack->addWidget(m_scroll, 1);
    m_fade = new ItemChatTopFade(this);

    m_error = itemChatNote(QString(), 11, this);
    m_error->setObjectName(QStringLiteral("itemChatError"));
    m_error->setContentsMargins(16, 0, 16, 0);
    stack->addWidget(m_error);

    auto *composerBox = new QWidget(this);
    auto *composerStack = new QVBoxLayout(composerBox);
    composerStack->setContentsMargins(16, 10, 16, 10);
    composerStack->setSpacing(4);
    m_tooLong = itemChatNote(QStringLiteral("Your message is too long. Shorten it to send."), 11, composerBox);
    composerStack->addWidget(m_tooLong);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_composer = new QPlainTextEdit(composerBox);
    m_composer->setObjectName(QStringLiteral("itemChatComposer"));
    // The keyboard given to the panel goes to its composer.
    setFocusProxy(m_composer);
    m_composer->setPlaceholderText(QStringLiteral("Ask about this item"));
    m_composer->setFont(MDFont::named(QStringLiteral("Satoshi-Light"), 17).toQFont());
    m_composer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_composer->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: 1px solid %3;"
                                             " border-radius: 16px; padding: 8px 12px; }")
                                  .arg(Theme::ink.name(), Theme::canvas.name(), Theme::line.name()));
    m_composer->installEventFilter(this);
    // From one line up to four, then it scrolls.
    const int lineHeight = QFontMetrics(m_composer->font()).lineSpacing();
    auto fitComposer = [this, lineHeight] {
        const int lines = std::clamp(static_cast<int>(m_composer->document()->size().height()), 1, 4);
        m_composer->setFixedHeight(oneLineComposerHeight(lineHeight) + (lines - 1) * lineHeight);
    };
    // A keystroke changes only the composer's own state, never the thread above it.
    connect(m_composer, &QPlainTextEdit::textChanged, this, [this, fitComposer] {
        fitComposer();
        renderComposer();
    });
    fitComposer();
    row->addWidget(m_composer, 1, Qt::AlignBottom);
    auto *send = new ChatSendButton(28, 13, QStringLiteral("itemChatSend"), composerBox);
    send->setToolTip(QStringLiteral("Send"));
    connect(send, &QAbstractButton::clicked, this, &ItemChatPanel::submit);
    m_send = send;
    // Bottom-aligned with the field, lifted to the middle of its one-line height: centred
    // beside a single line, and level with the last line as the field grows.
    auto *sendColumn = new QVBoxLayout;
    sendColumn->setContentsMargins(0, 0, 0, std::max(0, (oneLineComposerHeight(lineHeight) - send->height()) / 2));
    sendColumn->addStretch(1);
    sendColumn->addWidget(send);
    row->addLayout(sendColumn);
    composerStack->addLayout(row);
    stack->addWidget(composerBox);
}

bool ItemChatPanel::sendable() const
{
    const QString draft = m_composer->toPlainText();
    return !draft.trimmed().isEmpty() && !m_chat->sending() && endpoints::graphemeCount(draft) <= maxDraftLength;
}

void ItemChatPanel::submit()
{
    if (!sendable())
        return;
    const QString draft = m_composer->toPlainText();
    m_composer->clear();
    m_chat->send(draft, m_itemId);
    // The item moves up in a library sorted by activity.
    if (m_model)
        m_model->library().touchItemActivity(m_itemId);
}

void ItemChatPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Over the transcript's viewport, below its scroll bar's reach.
    m_fade->setGeometry(0, m_scroll->y(), m_scroll->viewport()->width(), 44);
    m_fade->raise();
}

void ItemChatPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The model loads its thread once; later showings change nothing.
    QCoro::Task<void> loading = m_chat->loadHistory(m_itemId);
}

bool ItemChatPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_composer && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            submit();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ItemChatPanel::render()
{
    const QList<ItemChatModel::Turn> &turns = m_chat->turns();
    m_empty->setVisible(turns.isEmpty() && m_chat->historyLoaded());

    QSet<QUuid> live;
    QWidget *content = m_scroll->widget();
    for (int i = 0; i < turns.size(); ++i) {
        const ItemChatModel::Turn &turn = turns[i];
        live.insert(turn.id);
        QWidget *row = m_rows.value(turn.id);
        const bool user = turn.role == QLatin1String("user");
        if (!row) {
            if (user) {
                auto *bubble = new ChatBubbleLabel({12, 8, 12, 8});
                bubble->setText(turn.content);
                bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
                bubble->setFont(Theme::displayFont(16));
                row = new UserMessageWidth(bubble, content);
            } else {
                row = new ItemChatAnswer(content);
            }
            m_rows.insert(turn.id, row);
            // Before the placeholder's trailing stretch, in the thread's order.
            m_turns->insertWidget(1 + i, row);
        }
        // A streaming answer grows in place.
        if (!user)
            static_cast<ItemChatAnswer *>(row)->setTurn(turn);
    }
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!live.contains(it.key())) {
            delete it.value();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }

    m_error->setVisible(m_chat->error().has_value());
    m_error->setText(m_chat->error().value_or(QString()));
    // Whether an answer streams decides what may be sent.
    renderComposer();

    // Follow the answer: only a change of the last turn scrolls, appearing alone does not.
    const QString last = turns.isEmpty() ? QString() : turns.last().id.toString() + turns.last().content;
    if (last != m_lastContent) {
        m_lastContent = last;
        // After the new rows are laid out, so the end is the real end.
        QMetaObject::invokeMethod(
            m_scroll, [bar = m_scroll->verticalScrollBar()] { bar->setValue(bar->maximum()); }, Qt::QueuedConnection);
    }
}

void ItemChatPanel::renderComposer()
{
    m_tooLong->setVisible(endpoints::graphemeCount(m_composer->toPlainText()) > maxDraftLength);
    m_send->setEnabled(sendable());
    m_send->update();
}

} // namespace quillary
