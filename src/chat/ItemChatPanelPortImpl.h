#pragma once

#include "ItemChatPanelHost.h"

#include "app/model/ItemChatPanelPort.h"

namespace quillary {

class ChatClient;

// The item page's side panel: a host that shows the agent's item panel for accounts with the
// agent and the plain item chat (ItemChatPanel) for the others. The agent's panel lives in the
// agent area above this one, so it comes in through setAgentPanelMaker(); until a maker is set
// every account gets the plain chat.
//
// Each panel is made for one item and keeps to it: the plain chat takes that item's thread
// (ItemChatModel::forItem) and the agent's maker scopes its own thread model to the item, so
// nothing of one item, not even an answer still streaming, reaches another item's panel.
class ItemChatPanelPortImpl : public ItemChatPanelPort {
public:
    static ItemChatPanelPortImpl &shared();
    // Over the shared chat client, or (tests) a given one.
    ItemChatPanelPortImpl();
    explicit ItemChatPanelPortImpl(ChatClient &chat);

    void setAgentPanelMaker(ItemChatPanelHost::FaceMaker maker) { m_agentMaker = std::move(maker); }
    QWidget *makeItemChatPanel(const QString &itemId, AppModel *model, QWidget *parent) override;

private:
    ChatClient *m_chat = nullptr;
    ItemChatPanelHost::FaceMaker m_agentMaker;
};

} // namespace quillary
