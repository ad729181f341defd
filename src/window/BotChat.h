#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

namespace quillary {

class AppModel;
class BotThreadModel;
class BotThreadView;
class ChatConversationsHeader;
class ChatModel;

// The chat page of an account with the agent: the agent's conversation under the
// conversations header. The header and its switcher list the chat model's conversations, so
// the pane keeps the agent's conversation and the chat model's current one in step both ways:
// a conversation chosen (or a new one) is loaded into the agent, and one the agent starts
// becomes the chat model's current conversation. Each direction stops once the two agree.
// Main thread only.
class BotChat : public QWidget {
    Q_OBJECT
public:
    BotChat(ChatModel *chat, BotThreadModel *bot, AppModel *model, QWidget *parent = nullptr);

    [[nodiscard]] BotThreadView *threadView() const { return m_view; }
    [[nodiscard]] ChatConversationsHeader *header() const { return m_header; }
    [[nodiscard]] QWidget *clickAway() const { return m_clickAway; }

    // The chat model's conversation, followed by the agent.
    void syncAgentToChat(const std::optional<QString> &id);
    // The agent's new conversation, followed by the chat model.
    void syncChatToAgent(const std::optional<QString> &id);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QPointer<ChatModel> m_chat;
    QPointer<BotThreadModel> m_bot;
    QPointer<AppModel> m_model;
    BotThreadView *m_view = nullptr;
    ChatConversationsHeader *m_header = nullptr;
    QWidget *m_clickAway = nullptr;
    std::optional<QString> m_seenChatId;
    std::optional<QString> m_seenBotId;
    bool m_started = false;
};

} // namespace quillary
