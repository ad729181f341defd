#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

namespace quillary {

class AppModel;
class OpQueue;

// "Sign Out" of the account section: signs out at once when nothing waits to be sent, else
// first sends what can be sent and asks for confirmation when something is left. The send
// outlives the section; a section that is gone shows no confirmation. Main thread only.
class AccountSignOut : public QObject {
    Q_OBJECT
public:
    AccountSignOut(AppModel *model, OpQueue *queue, QObject *parent = nullptr);

    // True while "Some changes haven't synced" is shown.
    bool confirmingUnsyncedSignOut() const { return m_confirming; }

    void signOut();
    // The alert's buttons; both close it.
    void signOutAnyway();
    void cancel();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<AccountSignOut> self, QPointer<AppModel> model, OpQueue *queue);

    QPointer<AppModel> m_model;
    OpQueue *m_queue;
    bool m_confirming = false;
};

} // namespace quillary
