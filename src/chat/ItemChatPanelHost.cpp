/*
 * Shows one of two lazily made faces in a stacked layout. choose() picks the face at construction
 * and again on each accountChanged, so switching back finds the earlier face with its state.
 */
#include "ItemChatPanelHost.h"

#include "app/model/AppModel.h"

#include <QStackedLayout>

namespace quillary {

ItemChatPanelHost::ItemChatPanelHost(const QString &itemId, AppModel *model, FaceMaker chat, FaceMaker agent, QWidget *parent)
    : QWidget(parent)
    , m_itemId(itemId)
    , m_model(model)
    , m_makeChat(std::move(chat))
    , m_makeAgent(std::move(agent))
{
    setObjectName(QStringLiteral("itemChatPanelHost"));
    m_faces = new QStackedLayout(this);
    m_faces->setContentsMargins(0, 0, 0, 0);
    if (m_model) {
        connect(&m_model->session(), &SessionState::accountChanged, this, &ItemChatPanelHost::choose);
    }
    choose();
}

QWidget *ItemChatPanelHost::face() const
{
    return m_faces->currentWidget();
}

bool ItemChatPanelHost::showsAgent() const
{
    // The null test keeps an unmade agent face from matching an empty layout.
    return m_agentFace && face() == m_agentFace;
}

void ItemChatPanelHost::choose()
{
    const bool agent = m_makeAgent && m_model && m_model->session().botAvailable();
    // A reference to the member pointer, so the assignment below stores the new face for later
    // calls.
    QWidget *&slot = agent ? m_agentFace : m_chatFace;
    if (!slot) {
        const FaceMaker &make = agent ? m_makeAgent : m_makeChat;
        slot = make(m_itemId, m_model, this);
        m_faces->addWidget(slot);
    }
    m_faces->setCurrentWidget(slot);
    setFocusProxy(slot);
}

} // namespace quillary
