/*
 * Passes named messages to whatever is connected to posted(), through a shared instance left
 * undeleted so late posts still work.
 */
#include "NotificationBus.h"

namespace quillary {

NotificationBus &NotificationBus::shared()
{
    static NotificationBus *instance = new NotificationBus();
    return *instance;
}

NotificationBus::NotificationBus(QObject *parent)
    : QObject(parent)
{
}

void NotificationBus::post(const QString &name, const QVariantMap &userInfo)
{
    Q_EMIT posted(name, userInfo);
}

} // namespace quillary
