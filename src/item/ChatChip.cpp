#include "item/ChatChip.h"

#include "app/model/AppModel.h"

namespace quillary {

ChatChip::ChatChip(AppModel *model, QWidget *parent)
    : TabChip(labelFor(model && model->itemChatOpen()), false, parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("ChatChip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (model) {
        connect(model, &AppModel::stateChanged, this, &ChatChip::follow);
    }
    connect(this, &TabChip::clicked, this, &ChatChip::toggle);
}

QString ChatChip::labelFor(bool chatOpen)
{
    return chatOpen ? QStringLiteral("Hide chat") : QStringLiteral("Open Chat");
}

void ChatChip::follow()
{
    const QString label = labelFor(m_model && m_model->itemChatOpen());
    if (label != this->label()) {
        setLabel(label);
    }
}

void ChatChip::toggle()
{
    if (m_model) {
        m_model->setItemChatOpen(!m_model->itemChatOpen());
    }
}

} // namespace quillary
