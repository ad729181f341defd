/*
 * Keeps a chip's label in step with whether the model's item chat is open, and flips that state on
 * a click. toggle() writes only to the model; the label changes in follow(), on the model's
 * stateChanged.
 */
#include "item/MacChatChip.h"

#include "app/model/MacModel.h"

namespace quillary {

// The base class is built before m_model, so the first label reads the parameter.
MacChatChip::MacChatChip(MacModel *model, QWidget *parent)
    : MacTabChip(labelFor(model && model->itemChatOpen()), false, parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("MacChatChip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (model) {
        connect(model, &MacModel::stateChanged, this, &MacChatChip::follow);
    }
    connect(this, &MacTabChip::clicked, this, &MacChatChip::toggle);
}

QString MacChatChip::labelFor(bool chatOpen)
{
    return chatOpen ? QStringLiteral("Hide chat") : QStringLiteral("Open Chat");
}

void MacChatChip::follow()
{
    const QString label = labelFor(m_model && m_model->itemChatOpen());
    if (label != this->label()) {
        setLabel(label);
    }
}

void MacChatChip::toggle()
{
    if (m_model) {
        m_model->setItemChatOpen(!m_model->itemChatOpen());
    }
}

} // namespace quillary
