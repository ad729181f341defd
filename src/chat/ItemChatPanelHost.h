#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace quillary {

class AppModel;

// The item page's side panel about one item: the agent scoped to the item when the account
// has the agent, else the plain chat about it. The choice follows the account each time it
// changes; each face is made for this item the first time it is chosen and kept, hidden, while
// the other shows. The host never changes item: the page makes a new host for another item.
class ItemChatPanelHost : public QWidget {
    Q_OBJECT
public:
    // Makes one face for the item; an empty agent maker means the plain chat for every account.
    using FaceMaker = std::function<QWidget *(const QString &itemId, AppModel *model, QWidget *parent)>;

    ItemChatPanelHost(const QString &itemId, AppModel *model, FaceMaker chat, FaceMaker agent, QWidget *parent = nullptr);

    const QString &itemId() const { return m_itemId; }
    // The face on show, and each face once made (null before).
    QWidget *face() const;
    QWidget *chatFace() const { return m_chatFace; }
    QWidget *agentFace() const { return m_agentFace; }
    bool showsAgent() const;

private:
    void choose();

    QString m_itemId;
    QPointer<AppModel> m_model;
    FaceMaker m_makeChat;
    FaceMaker m_makeAgent;
    QStackedLayout *m_faces = nullptr;
    QWidget *m_chatFace = nullptr;
    QWidget *m_agentFace = nullptr;
};

} // namespace quillary
