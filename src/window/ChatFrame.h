#pragma once

#include "PanelPlaceholder.h"

namespace quillary {

class BotThreadModel;
class ChatModel;
class AppModel;

// The chat page over the shell's chat and agent models; the conversation views come with the chat windows.
// Until then it shows what the conversation header names a page without a conversation.
class ChatFrame : public PagePlaceholder {
    Q_OBJECT
public:
    ChatFrame(ChatModel *chat, BotThreadModel *bot, AppModel *model, QWidget *parent = nullptr);

    ChatModel *chat() const { return m_chat; }
    BotThreadModel *bot() const { return m_bot; }

private:
    ChatModel *m_chat;
    BotThreadModel *m_bot;
};

} // namespace quillary
