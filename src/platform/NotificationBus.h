#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quillary {

// Names of the process-wide notifications, kept verbatim.
namespace Notifications {
inline constexpr auto kOfflineChanged = "quillary.offline.changed";
inline constexpr auto kSessionExpired = "quillary.sessionExpired";
inline constexpr auto kEmailVerificationRequired = "quillary.emailVerificationRequired";
inline constexpr auto kDocumentReplacedByServer = "quillary.documentReplacedByServer";
inline constexpr auto kBotChangedLibrary = "QuillaryBotChangedLibrary";
} // namespace Notifications

// The default notification centre: post(name, userInfo) delivers synchronously to every
// observer connected to posted(), on the posting thread.
class NotificationBus : public QObject {
    Q_OBJECT
public:
    static NotificationBus &shared();

    explicit NotificationBus(QObject *parent = nullptr);

    void post(const QString &name, const QVariantMap &userInfo = {});

Q_SIGNALS:
    void posted(const QString &name, const QVariantMap &userInfo);
};

} // namespace quillary
