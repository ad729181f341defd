#pragma once

#include <QPointer>
#include <QWidget>

namespace quillary {

class AppModel;
class BotChat;
class BotThreadModel;
class ChatConversationsHeader;
class ChatDetail;
class ChatModel;

// The chat destination: the agent pane for an account with the agent, else the library chat
// page, chosen again whenever the account changes. The pane shown is made afresh on a flip.
// Arriving on the page, its composer takes the keyboard.
class ChatFrame : public QWidget {
    Q_OBJECT
public:
    ChatFrame(ChatModel *chat, BotThreadModel *bot, AppModel *model, QWidget *parent = nullptr);

    ChatModel *chat() const { return m_chat; }
    BotThreadModel *bot() const { return m_bot; }
    // The pane shown: exactly one of the two is set.
    ChatDetail *detail() const { return m_detail; }
    BotChat *botChat() const { return m_botChat; }
    // The conversations header of the pane shown.
    ChatConversationsHeader *header() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void choosePane();

    ChatModel *m_chat;
    BotThreadModel *m_bot;
    QPointer<AppModel> m_model;
    ChatDetail *m_detail = nullptr;
    BotChat *m_botChat = nullptr;
    bool m_arrived = false;
};

} // namespace quillary
