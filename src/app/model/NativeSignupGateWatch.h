#pragma once

#include "api/SignupEmailVerification.h"

#include <QObject>
#include <QUuid>

#include <QCoroTask>

#include <functional>

namespace quillary {

class Clock;
class NotificationBus;
class UserDefaults;

// Keeps asking, while an account is signed in, whether it must go back to sign-up: when the
// signed-in content is first shown, each time the application becomes active again, every
// second against the stored verification deadline while one is stored, and at once when the
// service refuses a request until the address is verified. Headless; the signed-in wrapper owns one.
class NativeSignupGateWatch : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The gate's decision (true: back to sign-up); throws when it cannot decide.
        std::function<QCoro::Task<bool>()> evaluate;
        std::function<QCoro::Task<SignupEmailVerification>(QUuid)> fetchVerification;
        // Leaves the signed-in content for the sign-up flow.
        std::function<void()> routeToSignup;
    };

    static constexpr qint64 kTickMs = 1000;

    // `enabled` is the deferred sign-up switch; off, the watch never routes. `state` is the
    // application's state now: only later changes count.
    NativeSignupGateWatch(bool enabled, Hooks hooks, UserDefaults &defaults, Clock &clock, NotificationBus *bus,
                          Qt::ApplicationState state, QObject *parent = nullptr);
    ~NativeSignupGateWatch() override;

    // The content was shown for the first time: the first check and the deadline clock start.
    void start();
    // The application's state changed; a return to active checks again.
    void applicationStateChanged(Qt::ApplicationState state);

    // One check; one that starts while another runs is dropped.
    QCoro::Task<void> check();
    // A tick of the deadline clock at `now`.
    void deadlineTick(const QDateTime &now);

    bool checking() const { return m_checking; }

private:
    void scheduleTick();
    void route();

    bool m_enabled;
    Hooks m_hooks;
    UserDefaults &m_defaults;
    Clock &m_clock;
    bool m_started = false;
    bool m_checking = false;
    int m_tick = 0;
    Qt::ApplicationState m_lastState;
};

} // namespace quillary
