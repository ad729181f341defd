#pragma once

#include "item/MacTabChip.h"

#include <QPointer>

namespace quillary {

class MacModel;

// The tab chip that opens and hides the item's chat: "Hide chat" while the model's item chat
// is open, "Open Chat" otherwise; never active, no tint, no delete button; kept at its ideal
// size. A click flips MacModel::itemChatOpen.
//
//   MacChatChip(model, parent)
class MacChatChip : public MacTabChip {
    Q_OBJECT
public:
    explicit MacChatChip(MacModel *model, QWidget *parent = nullptr);

    [[nodiscard]] static QString labelFor(bool chatOpen);

private:
    void follow();
    void toggle();

    QPointer<MacModel> m_model;
};

} // namespace quillary
