/*
 * Shows desktop notices over the D-Bus session bus while the application is not the active one,
 * and turns an action on a notice back into a request to open its conversation. A notice goes
 * through post, which tests activation and prefixes the conversation id, into deliver, which calls
 * Notify without blocking. The id in the reply is stored with the conversation, and
 * onActionInvoked looks it up to emit openRequested.
 */
#include "BotTaskNotifier.h"

#include "platform/UserDefaults.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace quillary {

namespace {

const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");

bool applicationIsActive()
{
    // Without a QGuiApplication the cast gives null and the answer is false, so the process counts
    // as inactive and notices go out.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace

BotDesktopNotifier &BotDesktopNotifier::shared()
{
    static BotDesktopNotifier notifier(UserDefaults::shared());
    return notifier;
}

BotDesktopNotifier::BotDesktopNotifier(UserDefaults &defaults, std::function<bool()> appActive, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_appActive(appActive ? std::move(appActive) : std::function<bool()>(applicationIsActive))
{
}

void BotDesktopNotifier::post(const QString &title, const QString &body, const std::optional<QString> &conversationId)
{
    if (m_appActive()) {
        return;
    }
    deliver(title, body, conversationId ? std::optional<QString>(QStringLiteral("bot-") + *conversationId) : std::nullopt);
}

void BotDesktopNotifier::askPermission()
{
    const QString key = QString::fromLatin1(kAskedKey);
    if (m_defaults.boolean(key).value_or(false)) {
        return;
    }
    // Written before asking, so a second call while the first is pending asks nothing.
    m_defaults.setValue(key, true);
    requestAuthorization();
}

void BotDesktopNotifier::deliver(const QString &title, const QString &body, const std::optional<QString> &threadId)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Subscribed before the first notice is sent, so its action can be heard. The flag stays false
    // when the connection fails, and the next notice tries again.
    if (!m_listening) {
        m_listening = bus.connect(kNotifyService, kNotifyPath, kNotifyService, QStringLiteral("ActionInvoked"), this,
                                  SLOT(onActionInvoked(uint, QString)));
    }
    QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                      {QStringLiteral("desktop-entry"), QStringLiteral("quillary")}};
    if (threadId) {
        hints.insert(QStringLiteral("x-quillary-thread"), *threadId);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyService, QStringLiteral("Notify"));
    // The arguments must keep the D-Bus types of Notify, hence the explicit uint and int. Zero
    // replaces no earlier notice, and -1 leaves the expiry to the desktop.
    call << QStringLiteral("Quillary") << uint(0) << QString() << title << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // Drops the four characters of "bot-", so "bot-c42" gives "c42". A notice without a thread
    // gives an empty string, which is not stored below.
    const QString conversationId = threadId ? threadId->mid(4) : QString();
    QPointer<BotDesktopNotifier> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, conversationId](QDBusPendingCallWatcher *finished) {
        QDBusPendingReply<uint> reply = *finished;
        // A refused or failed notice is not the user's concern: nothing to show or retry.
        if (self && !reply.isError() && !conversationId.isEmpty()) {
            self->m_conversations.insert(reply.value(), conversationId);
        }
        finished->deleteLater();
    });
}

void BotDesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    Q_UNUSED(action);
    const auto found = m_conversations.constFind(id);
    if (found != m_conversations.constEnd()) {
        Q_EMIT openRequested(*found);
    }
}

} // namespace quillary
