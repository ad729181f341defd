#pragma once

#include "platform/UserDefaults.h"

#include <QDBusVariant>
#include <QObject>
#include <QPointer>

#include <optional>

namespace quillary {

// Whether the application's moving parts (sweeps, slides, animated scrolling) stand still.
// The desktop portal's "enable-animations" setting decides when the desktop offers it; without
// a portal the application's own setting does; with neither, things move. Main thread only.
class MotionPrefs : public QObject {
    Q_OBJECT
public:
    // The application's own setting (a Boolean: true reduces motion).
    static constexpr const char *kReduceMotionKey = "QuillaryReduceMotion";

    // The process-wide preferences over the shared defaults, asking the portal once.
    static MotionPrefs &shared();

    // Preferences over the given defaults; `askPortal` false keeps the desktop out (tests).
    explicit MotionPrefs(UserDefaults &defaults, bool askPortal, QObject *parent = nullptr);

    [[nodiscard]] bool reduceMotion() const { return m_reduce; }

    // The portal's "enable-animations", or none when the portal has no answer.
    void setPortalAnimations(std::optional<bool> enabled);
    [[nodiscard]] const std::optional<bool> &portalAnimations() const { return m_portal; }

    // Calls `apply` with the current value now and with each change while `receiver` lives.
    template <typename Receiver, typename Apply>
    void follow(Receiver *receiver, Apply apply)
    {
        apply(m_reduce);
        connect(this, &MotionPrefs::reduceMotionChanged, receiver, [receiver, apply](bool reduce) {
            (void)receiver;
            apply(reduce);
        });
    }

Q_SIGNALS:
    void reduceMotionChanged(bool reduce);

private Q_SLOTS:
    void portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void askPortal();
    void recompute();

    QPointer<UserDefaults> m_defaults;
    std::optional<bool> m_portal;
    bool m_reduce = false;
};

} // namespace quillary
