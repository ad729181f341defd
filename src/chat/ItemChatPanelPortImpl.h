#pragma once

#include "app/model/ItemChatPanelPort.h"

namespace quillary {

// The item page's chat panel: ItemChatPanel over the shared chat client.
class ItemChatPanelPortImpl : public ItemChatPanelPort {
public:
    static ItemChatPanelPortImpl &shared();
    QWidget *makeItemChatPanel(const QString &itemId, AppModel *model, QWidget *parent) override;
};

} // namespace quillary
