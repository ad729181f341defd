#include "ItemChatPanelPortImpl.h"

#include "ItemChatPanel.h"

namespace quillary {

ItemChatPanelPortImpl &ItemChatPanelPortImpl::shared()
{
    static ItemChatPanelPortImpl port;
    return port;
}

QWidget *ItemChatPanelPortImpl::makeItemChatPanel(const QString &itemId, AppModel *model, QWidget *parent)
{
    return new ItemChatPanel(itemId, model, parent);
}

} // namespace quillary
