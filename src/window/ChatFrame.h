#pragma once

#include <QWidget>

namespace quillary {

class BotThreadModel;
class ChatDetail;
class ChatModel;
class AppModel;

// The chat destination: the library chat page over the shell's chat model. The agent thread is
// kept for the agent pane, which this frame does not show yet.
class ChatFrame : public QWidget {
    Q_OBJECT
public:
    ChatFrame(ChatModel *chat, BotThreadModel *bot, AppModel *model, QWidget *parent = nullptr);

    ChatModel *chat() const { return m_chat; }
    BotThreadModel *bot() const { return m_bot; }
    ChatDetail *detail() const { return m_detail; }

private:
    ChatModel *m_chat;
    BotThreadModel *m_bot;
    ChatDetail *m_detail;
};

} // namespace quillary
