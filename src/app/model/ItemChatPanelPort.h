#pragma once

#include <QString>

class QWidget;

namespace quillary {

class AppModel;

// What the item page needs of the item chat panel, which lives in a higher layer (src/chat)
// and installs itself at start-up. Null until installed (tests of lower areas then show no
// panel).
class ItemChatPanelPort {
public:
    virtual ~ItemChatPanelPort() = default;

    // A fresh panel about one item, with an empty draft, over the item's chat thread (the one
    // still answering when a panel on the item closed mid-answer, else a new one); it loads
    // the item's thread when it comes on screen.
    virtual QWidget *makeItemChatPanel(const QString &itemId, AppModel *model, QWidget *parent) = 0;

    static ItemChatPanelPort *installed() { return slot(); }
    static void install(ItemChatPanelPort *port) { slot() = port; }

private:
    static ItemChatPanelPort *&slot()
    {
        static ItemChatPanelPort *port = nullptr;
        return port;
    }
};

} // namespace quillary
