/*
 * Three sources can send the user back to sign-up through one hook: an asynchronous check of the
 * gate and the verification state, a timer that compares the stored deadline with the clock, and a
 * posted notification. start() runs the first check and arms the timer, and each later change to
 * the active state runs another check. The stored session gate record links the parts, since its
 * account is asked about and its deadline keeps the timer going.
 */
#include "app/model/NativeSignupGateWatch.h"

#include "app/model/NativeSignupSessionGate.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/UserDefaults.h"

#include <QPointer>

namespace quillary {

NativeSignupGateWatch::NativeSignupGateWatch(bool enabled, Hooks hooks, UserDefaults &defaults, Clock &clock,
                                             NotificationBus *bus, Qt::ApplicationState state, QObject *parent)
    : QObject(parent)
    , m_enabled(enabled)
    , m_hooks(std::move(hooks))
    , m_defaults(defaults)
    , m_clock(clock)
    , m_lastState(state)
{
    // A record with a deadline stored later starts the deadline clock.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        // A zero m_tick means no timer is pending, so a changed record cannot start a second chain
        // beside a running one, which rereads the record at each tick anyway.
        if (m_started && m_tick == 0 && key == QLatin1String(NativeSignupSessionGate::kRecordKey)) {
            scheduleTick();
        }
    });
    if (bus) {
        connect(bus, &NotificationBus::posted, this, [this](const QString &name, const QVariantMap &) {
            // The service refused a request until the address is verified: no check first.
            if (m_enabled && name == QLatin1String(Notifications::kEmailVerificationRequired)) {
                route();
            }
        });
    }
}

NativeSignupGateWatch::~NativeSignupGateWatch()
{
    if (m_tick) {
        m_clock.cancel(m_tick);
    }
}

void NativeSignupGateWatch::route()
{
    if (m_hooks.routeToSignup) {
        m_hooks.routeToSignup();
    }
}

void NativeSignupGateWatch::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    scheduleTick();
    // A QCoro task starts at once and runs on after its Task object is destroyed, so leaving this
    // scope does not cancel the check.
    QCoro::Task<void> first = check();
}

// Ticks only while a deadline is stored: without one there is nothing to watch, and an idle
// application is not woken every second.
void NativeSignupGateWatch::scheduleTick()
{
    const std::optional<NativeSignupSessionGate::Record> record = NativeSignupSessionGate::storedRecord(m_defaults);
    if (!m_enabled || !record || !record->deadline) {
        return;
    }
    QPointer<NativeSignupGateWatch> self(this);
    m_tick = m_clock.schedule(kTickMs, [self] {
        if (!self) {
            return;
        }
        // The spent id is cleared before scheduleTick() may store a new one. If no deadline is
        // left, it stays zero and a later record change can start the clock again. deadlineTick()
        // comes last because it may leave this content.
        self->m_tick = 0;
        self->scheduleTick();
        self->deadlineTick(self->m_clock.now());
    });
}

void NativeSignupGateWatch::applicationStateChanged(Qt::ApplicationState state)
{
    // Only a transition counts: active reported twice checks once, while inactive and then active
    // checks again.
    const bool changed = state != m_lastState;
    m_lastState = state;
    if (changed && state == Qt::ApplicationActive) {
        QCoro::Task<void> again = check();
    }
}

QCoro::Task<void> NativeSignupGateWatch::check()
{
    if (!m_enabled || m_checking || !m_hooks.evaluate) {
        co_return;
    }
    // The watch may be destroyed while this coroutine is suspended, so `self` is tested after each
    // await before a member is touched.
    QPointer<NativeSignupGateWatch> self(this);
    m_checking = true;
    bool blocked = false;
    try {
        QCoro::Task<bool> evaluation = m_hooks.evaluate();
        blocked = co_await std::move(evaluation);
    } catch (...) {
        // Undecided: the session stays until the next trigger; nothing is shown.
        if (self) {
            m_checking = false;
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (blocked) {
        m_checking = false;
        route();
        co_return;
    }
    // Read after the evaluation, because NativeSignupSessionGate::evaluate stores a new record
    // when the service answers.
    const std::optional<NativeSignupSessionGate::Record> record = NativeSignupSessionGate::storedRecord(m_defaults);
    if (!record || !m_hooks.fetchVerification) {
        m_checking = false;
        co_return;
    }
    // An account the service still admits may already be past its deadline for verification.
    std::optional<SignupEmailVerification> verification;
    try {
        QCoro::Task<SignupEmailVerification> request = m_hooks.fetchVerification(record->accountID);
        verification = co_await std::move(request);
    } catch (...) {
        // A failed lookup is no verdict: the user stays and a later check asks again.
        verification.reset();
    }
    if (!self) {
        co_return;
    }
    m_checking = false;
    if (verification && verification->verificationState == SignupEmailVerification::State::required) {
        route();
    }
}

void NativeSignupGateWatch::deadlineTick(const QDateTime &now)
{
    if (!m_enabled) {
        return;
    }
    const std::optional<NativeSignupSessionGate::Record> record = NativeSignupSessionGate::storedRecord(m_defaults);
    // The deadline itself counts as passed. The hook is called again at each further tick while
    // the record stays.
    if (record && record->deadline && now >= *record->deadline) {
        route();
    }
}

} // namespace quillary
