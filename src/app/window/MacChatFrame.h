#pragma once

#include "MacPanelPlaceholder.h"

namespace quillary {

class BotThreadModel;
class ChatModel;
class MacModel;

// The chat page over the shell's chat and agent models; the conversation views come with the chat windows.
// Until then it shows what the conversation header names a page without a conversation.
class MacChatFrame : public MacPagePlaceholder {
    Q_OBJECT
public:
    MacChatFrame(ChatModel *chat, BotThreadModel *bot, MacModel *model, QWidget *parent = nullptr);

    ChatModel *chat() const { return m_chat; }
    BotThreadModel *bot() const { return m_bot; }

private:
    ChatModel *m_chat;
    BotThreadModel *m_bot;
};

} // namespace quillary
