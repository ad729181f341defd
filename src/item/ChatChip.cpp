/*
 * Shows the item chat's open state as a chip label and flips that state on a click; the click
 * itself leaves the label alone, which changes only when the navigation's signal calls follow.
 */
#include "item/ChatChip.h"

#include "app/model/AppModel.h"

namespace quillary {

ChatChip::ChatChip(AppModel *model, QWidget *parent)
    : TabChip(labelFor(model && model->navigation().itemChatOpen()), false, parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("ChatChip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (model) {
        connect(&model->navigation(), &Navigation::itemChatOpenChanged, this, &ChatChip::follow);
    }
    connect(this, &TabChip::clicked, this, &ChatChip::toggle);
}

QString ChatChip::labelFor(bool chatOpen)
{
    return chatOpen ? QStringLiteral("Hide chat") : QStringLiteral("Open Chat");
}

void ChatChip::follow()
{
    const QString label = labelFor(m_model && m_model->navigation().itemChatOpen());
    if (label != this->label()) {
        setLabel(label);
    }
}

void ChatChip::toggle()
{
    // The QPointer turns null when the model is destroyed, so a later click does nothing.
    if (m_model) {
        m_model->navigation().setItemChatOpen(!m_model->navigation().itemChatOpen());
    }
}

} // namespace quillary
