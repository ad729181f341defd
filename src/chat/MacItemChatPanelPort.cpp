/*
 * Supplies one process-wide port, built on first use, that makes a new chat panel on each call.
 */
#include "MacItemChatPanelPort.h"

#include "MacItemChatPanel.h"

namespace quillary {

MacItemChatPanelPort &MacItemChatPanelPort::shared()
{
    static MacItemChatPanelPort port;
    return port;
}

QWidget *MacItemChatPanelPort::makeItemChatPanel(const QString &itemId, MacModel *model, QWidget *parent)
{
    return new MacItemChatPanel(itemId, model, parent);
}

} // namespace quillary
