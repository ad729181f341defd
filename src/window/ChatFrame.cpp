/*
 * Holds one of two chat panes and swaps them when an account change alters whether the agent is
 * available. The constructor makes the first choice after the layout exists, since choosePane adds
 * the pane to it; the first show then gives that pane's composer the keyboard.
 */
#include "ChatFrame.h"

#include "BotChat.h"

#include "app/model/AppModel.h"
#include "agent/BotThreadView.h"
#include "chat/ChatDetail.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quillary {

ChatFrame::ChatFrame(ChatModel *chat, BotThreadModel *bot, AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_bot(bot)
    , m_model(model)
{
    setObjectName(QStringLiteral("ChatFrame"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (model) {
        connect(&model->session(), &SessionState::accountChanged, this, &ChatFrame::choosePane);
    }
    choosePane();
}

ChatConversationsHeader *ChatFrame::header() const
{
    return m_botChat ? m_botChat->header() : m_detail->header();
}

void ChatFrame::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_arrived) {
        return;
    }
    m_arrived = true;
    // Whoever comes to the chat comes to type, as a note's page gives its text the keyboard.
    if (m_botChat) {
        m_botChat->threadView()->composer()->setFocus(Qt::OtherFocusReason);
    } else if (m_detail) {
        m_detail->focusComposer();
    }
}

void ChatFrame::choosePane()
{
    const bool agent = m_model && m_model->session().botAvailable();
    // The second test lets the first call through: without an agent m_botChat is already null, yet
    // no pane exists. Later, an account change with the same answer keeps the pane and its state.
    if (agent == (m_botChat != nullptr) && (m_botChat || m_detail)) {
        return;
    }
    delete m_detail;
    m_detail = nullptr;
    delete m_botChat;
    m_botChat = nullptr;
    if (agent) {
        m_botChat = new BotChat(m_chat, m_bot, m_model, this);
        layout()->addWidget(m_botChat);
    } else {
        m_detail = new ChatDetail(m_chat, m_model, this);
        layout()->addWidget(m_detail);
    }
}

} // namespace quillary
