#include "settings/AccountSignOut.h"

#include "app/model/AppModel.h"
#include "app/model/ItemActions.h"
#include "app/model/SessionFlow.h"
#include "store/OpQueue.h"

namespace quillary {

AccountSignOut::AccountSignOut(AppModel *model, OpQueue *queue, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_queue(queue)
{
}

void AccountSignOut::signOut()
{
    QCoro::Task<void> task = run(QPointer<AccountSignOut>(this), m_model, m_queue);
}

QCoro::Task<void> AccountSignOut::run(QPointer<AccountSignOut> self, QPointer<AppModel> model, OpQueue *queue)
{
    // The open pages hand over their unsaved text first; what they send is then waited for,
    // so that it is sent under this session or counted among the unsent changes below.
    if (model) {
        model->sessionFlow().endOpenWork();
        QCoro::Task<void> settling = model->actions().settleNoteSaves();
        co_await std::move(settling);
    }
    if (queue) {
        QCoro::Task<bool> unsent = queue->hasUnsentChanges();
        if (co_await std::move(unsent)) {
            QCoro::Task<void> replay = queue->replay(true);
            co_await std::move(replay);
            QCoro::Task<bool> left = queue->hasUnsentChanges();
            if (co_await std::move(left)) {
                if (self) {
                    self->m_confirming = true;
                    Q_EMIT self->changed();
                }
                co_return;
            }
        }
    }
    if (model) {
        model->sessionFlow().signOut();
    }
}

void AccountSignOut::signOutAnyway()
{
    m_confirming = false;
    Q_EMIT changed();
    if (m_model) {
        m_model->sessionFlow().signOut();
    }
}

void AccountSignOut::cancel()
{
    m_confirming = false;
    Q_EMIT changed();
}

} // namespace quillary
