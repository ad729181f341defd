/*
 * Shows the agent's thread in a centred column under a conversations header, and passes
 * conversation ids between the chat model and the agent. A change signal from either model is
 * compared with the last id seen, then handed to the other through a sync method that does nothing
 * when both already agree. The first show starts a list refresh, after which the agent takes the
 * chat model's conversation.
 */
#include "BotChat.h"

#include "agent/BotThreadModel.h"
#include "agent/BotThreadView.h"
#include "app/model/AppModel.h"
#include "app/ui/Theme.h"
#include "chat/ChatConversations.h"
#include "chat/ChatModel.h"

#include <QCoroTask>
#include <QMouseEvent>
#include <QPainter>

namespace quillary {
namespace {

// The invisible layer that closes the switcher when clicked.
class BotChatClickAway : public QWidget {
public:
    BotChatClickAway(QWidget *parent, std::function<void()> onClick)
        : QWidget(parent)
        , m_onClick(std::move(onClick))
    {
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

QCoro::Task<void> botChatRefreshList(QPointer<ChatModel> chat)
{
    if (chat) {
        co_await chat->refreshConversations();
    }
}

// The pane's start: the list first, then the agent follows the conversation it names.
QCoro::Task<void> botChatStart(QPointer<BotChat> pane, QPointer<ChatModel> chat)
{
    if (!chat) {
        co_return;
    }
    co_await chat->refreshConversations();
    // Either object may be destroyed while the refresh is suspended, so both pointers are tested
    // again before use.
    if (!pane || !chat) {
        co_return;
    }
    pane->syncAgentToChat(chat->conversationId());
}

} // namespace

BotChat::BotChat(ChatModel *chat, BotThreadModel *bot, AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_bot(bot)
    , m_model(model)
{
    setObjectName(QStringLiteral("botChat"));
    BotThreadViewOptions options;
    options.placeholder = QStringLiteral("Ask, or tell Quillary Bot what to do");
    options.textSize = 15;
    options.emptyPrompt = true;
    QPointer<AppModel> app = model;
    options.onOpenItem = [app](const QString &id) {
        if (app) {
            app->navigation().navigate(AppModel::Destination::library);
            app->library().selectItem(id);
        }
    };
    m_view = new BotThreadView(bot, std::move(options), this);
    m_clickAway = new BotChatClickAway(this, [this] { m_header->setOpen(false); });
    m_clickAway->setObjectName(QStringLiteral("botChatClickAway"));
    m_clickAway->hide();
    m_header = new ChatConversationsHeader(chat, this);
    connect(m_header, &ChatConversationsHeader::openChanged, this, [this](bool open) {
        m_clickAway->setVisible(open);
        place();
    });

    // Starting from the current ids makes the first signal count only if the conversation has
    // really changed.
    m_seenChatId = chat ? chat->conversationId() : std::nullopt;
    m_seenBotId = bot ? bot->conversationId() : std::nullopt;
    if (chat) {
        connect(chat, &ChatModel::stateChanged, this, [this] {
            if (m_chat && m_chat->conversationId() != m_seenChatId) {
                // Stored before the sync, so a signal raised during it with the same id is
                // ignored.
                m_seenChatId = m_chat->conversationId();
                syncAgentToChat(m_seenChatId);
            }
        });
    }
    if (bot) {
        connect(bot, &BotThreadModel::conversationIdChanged, this, [this] {
            if (m_bot && m_bot->conversationId() != m_seenBotId) {
                m_seenBotId = m_bot->conversationId();
                syncChatToAgent(m_seenBotId);
            }
        });
    }
    place();
}

void BotChat::syncAgentToChat(const std::optional<QString> &id)
{
    if (!m_bot) {
        return;
    }
    // With the chat on B and the agent on A, B is loaded; once the agent reports B,
    // syncChatToAgent finds both equal and stops.
    if (id) {
        if (m_bot->conversationId() != id) {
            m_bot->loadConversation(id);
        }
        return;
    }
    if (m_bot->conversationId()) {
        // An empty conversation: the agent's thread is cleared the same way.
        m_bot->loadConversation(std::nullopt);
    }
}

void BotChat::syncChatToAgent(const std::optional<QString> &id)
{
    // An agent without a conversation leaves the chat model's current one alone.
    if (!id || !m_chat || m_chat->conversationId() == id) {
        return;
    }
    m_chat->adoptConversationId(*id);
    botChatRefreshList(m_chat);
}

void BotChat::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    place();
    if (!m_started) {
        m_started = true;
        botChatStart(QPointer<BotChat>(this), m_chat);
    }
}

void BotChat::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void BotChat::place()
{
    // The column is at most 928 wide: a pane of 1200 puts it at x 136, one of 800 gives it the
    // full width from 0. The height leaves 84 above and 8 below, and stops at 0 in a short pane.
    const int width = qMin(928, this->width());
    m_view->setGeometry((this->width() - width) / 2, 84, width, qMax(0, height() - 84 - 8));
    m_clickAway->setGeometry(rect());
    m_header->adjustSize();
    m_header->setGeometry(QRect(QPoint(0, 0), m_header->sizeHint()));
    // Raised in this order, the layer covers the thread but not the header, whose switcher stays
    // clickable.
    m_clickAway->raise();
    m_header->raise();
}

void BotChat::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::canvas);
}

} // namespace quillary
