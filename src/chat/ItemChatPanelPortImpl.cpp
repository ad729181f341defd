/*
 * Builds a host for each item, handing it a maker for the plain chat and a copy of the current
 * agent maker, so a maker set later reaches only new hosts.
 */
#include "ItemChatPanelPortImpl.h"

#include "ChatClient.h"
#include "ItemChatPanel.h"

namespace quillary {

ItemChatPanelPortImpl &ItemChatPanelPortImpl::shared()
{
    static ItemChatPanelPortImpl port;
    return port;
}

ItemChatPanelPortImpl::ItemChatPanelPortImpl() = default;

ItemChatPanelPortImpl::ItemChatPanelPortImpl(ChatClient &chat)
    : m_chat(&chat)
{
}

QWidget *ItemChatPanelPortImpl::makeItemChatPanel(const QString &itemId, AppModel *model, QWidget *parent)
{
    // Copied so that the lambda does not capture the port itself.
    ChatClient *chat = m_chat;
    ItemChatPanelHost::FaceMaker makeChat = [chat](const QString &id, AppModel *appModel, QWidget *host) -> QWidget * {
        return new ItemChatPanel(id, appModel, chat ? *chat : ChatClient::shared(), host);
    };
    return new ItemChatPanelHost(itemId, model, std::move(makeChat), m_agentMaker, parent);
}

} // namespace quillary
