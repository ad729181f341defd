/*
 * Combines the desktop's animation setting and the application's own into one "reduce motion"
 * flag. Portal replies, portal change signals and changes of the stored default all end in
 * recompute(), which emits a signal when the result differs from the last one. The portal is asked
 * asynchronously, so until it answers the stored default decides.
 */
#include "app/ui/MotionPrefs.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace quillary {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");

// The portal wraps the value in one or two variants depending on its version.
std::optional<bool> motionBoolean(QVariant value)
{
    // Peels one wrapper per turn: a variant holding a variant holding false ends as plain false.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    // A value of another type counts as no answer rather than being converted to a bool.
    if (value.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return value.toBool();
}

} // namespace

MotionPrefs &MotionPrefs::shared()
{
    // Created on first use and never deleted, so references to it stay valid through shutdown.
    static MotionPrefs *prefs = new MotionPrefs(UserDefaults::shared(), true);
    return *prefs;
}

MotionPrefs::MotionPrefs(UserDefaults &defaults, bool askPortal, QObject *parent)
    : QObject(parent)
    , m_defaults(&defaults)
{
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(kReduceMotionKey)) {
            recompute();
        }
    });
    // Gives m_reduce its value from the stored default before anyone can read it.
    recompute();
    if (askPortal) {
        this->askPortal();
    }
}

void MotionPrefs::setPortalAnimations(std::optional<bool> enabled)
{
    m_portal = enabled;
    recompute();
}

void MotionPrefs::askPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Subscribed before reading, so a change made while the read is under way is not missed. The
    // string-based SLOT must match the slot's parameter types exactly, as a mismatch shows up just
    // at run time.
    bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    read << kInterfaceGroup << kAnimationsKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariant> reply = *call;
        // On an error, or a value that is not a Boolean, m_portal keeps what it had, so the stored
        // default goes on deciding if the portal never answered.
        if (!reply.isError()) {
            if (const std::optional<bool> enabled = motionBoolean(reply.value())) {
                setPortalAnimations(enabled);
            }
        }
    });
}

void MotionPrefs::portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == kInterfaceGroup && key == kAnimationsKey) {
        if (const std::optional<bool> enabled = motionBoolean(value.variant())) {
            setPortalAnimations(enabled);
        }
    }
}

void MotionPrefs::recompute()
{
    bool reduce = false;
    // The portal's meaning is inverted: animations enabled (true) gives reduce false, even if the
    // stored default asks for less motion.
    if (m_portal) {
        reduce = !*m_portal;
    } else if (m_defaults) {
        reduce = m_defaults->boolean(QString::fromLatin1(kReduceMotionKey)).value_or(false);
    }
    if (reduce != m_reduce) {
        m_reduce = reduce;
        Q_EMIT reduceMotionChanged(reduce);
    }
}

} // namespace quillary
