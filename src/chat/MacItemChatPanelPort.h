#pragma once

#include "app/model/ItemChatPanelPort.h"

namespace quillary {

// The item page's chat panel: MacItemChatPanel over the shared chat client.
class MacItemChatPanelPort : public ItemChatPanelPort {
public:
    static MacItemChatPanelPort &shared();
    QWidget *makeItemChatPanel(const QString &itemId, MacModel *model, QWidget *parent) override;
};

} // namespace quillary
