#pragma once

#include "item/TabChip.h"

#include <QPointer>

namespace quillary {

class AppModel;

// The tab chip that opens and hides the item's chat: "Hide chat" while the model's item chat
// is open, "Open Chat" otherwise; never active, no tint, no delete button; kept at its ideal
// size. A click flips AppModel::itemChatOpen.
//
//   ChatChip(model, parent)
class ChatChip : public TabChip {
    Q_OBJECT
public:
    explicit ChatChip(AppModel *model, QWidget *parent = nullptr);

    [[nodiscard]] static QString labelFor(bool chatOpen);

private:
    void follow();
    void toggle();

    QPointer<AppModel> m_model;
};

} // namespace quillary
