/*
 * Drives a NativeSignupGateWatch with fake hooks, a hand-moved clock and a bus of its own, and
 * counts what the watch asks and when it routes. Triggers come in through start, the application
 * state, a notification, a direct check or a clock tick, and the effects come out through the
 * service's three counters. The record in the defaults is the shared state: it decides whether an
 * admitted check is followed by a fetch and whether the deadline is watched. Evaluations are
 * coroutines, so a test runs the task or the event loop before it relies on their outcome.
 */
#include "app/model/NativeSignupGateWatch.h"

#include "app/model/NativeSignupSessionGate.h"
#include "api/APIError.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QCoroSignal>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using Gate = NativeSignupSessionGate;
using State = SignupEmailVerification::State;
const QUuid kAccount = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));

// The gate's answers as the watch sees them, counted, with a latch on the evaluation.
class FakeGateService : public QObject {
    Q_OBJECT
public:
    bool blocked = false;
    bool evaluationFails = false;
    std::optional<State> state = State::verified; // none: the fetch fails
    // Must be set before the check starts: evaluate then suspends after counting itself, which
    // keeps the check open until release.
    bool holding = false;
    int evaluations = 0;
    int fetches = 0;
    int routes = 0;

    QCoro::Task<bool> evaluate()
    {
        ++evaluations;
        // A loop, not a single wait, so a signal that arrives while the latch is still set only
        // suspends again.
        while (holding) {
            co_await qCoro(this, &FakeGateService::released);
        }
        // Read after the wait, so a flag changed while the evaluation is held still shapes its
        // outcome.
        if (evaluationFails) {
            throw APIError::http(503);
        }
        co_return blocked;
    }
    QCoro::Task<SignupEmailVerification> fetch(QUuid account)
    {
        ++fetches;
        if (!state) {
            throw APIError::http(500);
        }
        SignupEmailVerification answer;
        answer.userId = account;
        answer.verificationState = *state;
        co_return answer;
    }
    void release()
    {
        holding = false;
        // Queued, so the held evaluation resumes from the event loop and not inside the caller.
        // Nothing moves until the test runs events.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT released(); }, Qt::QueuedConnection);
    }
    NativeSignupGateWatch::Hooks hooks()
    {
        // The hooks capture this, so the service has to outlive each watch. It does: the fixture
        // owns it, and the watches are locals of the test body.
        return {[this] { return evaluate(); }, [this](QUuid id) { return fetch(id); }, [this] { ++routes; }};
    }

Q_SIGNALS:
    void released();
};

class GateWatch : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    ManualClock clock;
    NotificationBus bus;
    FakeGateService service;

    // The watch begins with the application active, so a later report of active on its own is no
    // change.
    std::unique_ptr<NativeSignupGateWatch> make(bool enabled = true)
    {
        return std::make_unique<NativeSignupGateWatch>(enabled, service.hooks(), defaults, clock, &bus,
                                                       Qt::ApplicationActive);
    }
    void storeRecord(std::optional<QDateTime> deadline, bool admitted = true)
    {
        Gate::storeRecord(defaults, Gate::Record{kAccount, deadline, admitted});
    }
    // Handles the events already pending and returns; it does not wait for a held evaluation.
    void settle() { QCoreApplication::processEvents(); }
};

TEST_F(GateWatch, EachTriggerAndTheSwitch)
{
    struct Case {
        const char *name;
        std::function<void(NativeSignupGateWatch &)> trigger;
        int evaluations; // with the switch on
        int routes;
    };
    // Only a first start and a real change from inactive to active evaluate. The refusal
    // notification routes straight away, without an evaluation.
    const Case cases[] = {
        {"first shown", [](auto &w) { w.start(); }, 1, 0},
        {"shown twice", [](auto &w) { w.start(), w.start(); }, 1, 0},
        {"back to active",
         [](auto &w) {
             w.applicationStateChanged(Qt::ApplicationInactive);
             w.applicationStateChanged(Qt::ApplicationActive);
         },
         1, 0},
        {"active again without a change", [](auto &w) { w.applicationStateChanged(Qt::ApplicationActive); }, 0, 0},
        {"went inactive", [](auto &w) { w.applicationStateChanged(Qt::ApplicationInactive); }, 0, 0},
        {"refused until verified",
         [this](auto &) { bus.post(QString::fromLatin1(Notifications::kEmailVerificationRequired)); }, 0, 1},
        {"another notification", [this](auto &) { bus.post(QString::fromLatin1(Notifications::kOfflineChanged)); }, 0, 0},
    };
    for (bool enabled : {true, false}) {
        for (const Case &c : cases) {
            // The service is shared by all rounds, so counts from the round before would leak into
            // this one.
            service.evaluations = service.routes = 0;
            // A new watch each round, so every start is a first one. The previous watch is already
            // destroyed and cannot route on the same post.
            auto watch = make(enabled);
            c.trigger(*watch);
            settle();
            EXPECT_EQ(service.evaluations, enabled ? c.evaluations : 0) << c.name << " " << enabled;
            EXPECT_EQ(service.routes, enabled ? c.routes : 0) << c.name << " " << enabled;
        }
    }
    // Even a record that admits the account gives way to the service's refusal.
    storeRecord(std::nullopt, true);
    auto watch = make();
    bus.post(QString::fromLatin1(Notifications::kEmailVerificationRequired));
    // The last round left the count at 0. Nothing runs the event loop here, so the route must have
    // happened by the time post returns.
    EXPECT_EQ(service.routes, 1);
}

TEST_F(GateWatch, TheCheckAndItsFollowUp)
{
    struct Case {
        const char *name;
        bool blocked;
        bool fails;
        bool record;
        std::optional<State> state;
        int fetches;
        int routes;
    };
    // Row two traced: the evaluation admits, a record exists, the fetch says required, so one
    // fetch and one route. Row five has the same state but no record, so nothing is fetched and
    // nothing routes.
    const Case cases[] = {
        {"blocked", true, false, true, State::verified, 0, 1},
        {"admitted, since required", false, false, true, State::required, 1, 1},
        {"admitted, reminder", false, false, true, State::reminder, 1, 0},
        {"admitted, follow-up fails", false, false, true, std::nullopt, 1, 0},
        {"admitted, no record", false, false, false, State::required, 0, 0},
        {"undecided", false, true, true, State::required, 0, 0},
    };
    for (const Case &c : cases) {
        service.evaluations = service.fetches = service.routes = 0;
        service.blocked = c.blocked;
        service.evaluationFails = c.fails;
        service.state = c.state;
        if (c.record) {
            storeRecord(std::nullopt);
        } else {
            // The rows before it stored a record in the same defaults.
            defaults.remove(QString::fromLatin1(Gate::kRecordKey));
        }
        auto watch = make();
        // The failing rows also show that neither the 503 nor the 500 leaves check as an
        // exception.
        test::runTask(watch->check());
        EXPECT_EQ(service.fetches, c.fetches) << c.name;
        EXPECT_EQ(service.routes, c.routes) << c.name;
        // Has to be cleared on the failing paths too, or later checks would be dropped as
        // overlapping.
        EXPECT_FALSE(watch->checking()) << c.name;
    }
}

TEST_F(GateWatch, OverlappingChecksAreDroppedAndTheDeadlineTicksInVirtualTime)
{
    // With ticks at 1000, 2000 and 3000 ms, the one at 3000 is the first past this deadline.
    storeRecord(clock.now().addMSecs(2500), true);
    service.holding = true;
    auto watch = make();
    watch->start();
    EXPECT_TRUE(watch->checking());
    // Returns although the first evaluation is still held: an overlapping check is dropped, not
    // queued behind it.
    test::runTask(watch->check());
    watch->applicationStateChanged(Qt::ApplicationInactive);
    watch->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(service.evaluations, 1);

    // Ticks every second; the deadline rules whatever the record admits, even mid-check.
    clock.advance(2000);
    EXPECT_EQ(service.routes, 0);
    clock.advance(1000);
    EXPECT_EQ(service.routes, 1);
    clock.advance(1000);
    // Routes again at 4000: a passed deadline routes on every tick, not just once.
    EXPECT_EQ(service.routes, 2);

    service.release();
    ASSERT_TRUE(test::waitUntil([&] { return !watch->checking(); }));
    // With the first check over, the same change that was dropped before evaluates again.
    watch->applicationStateChanged(Qt::ApplicationInactive);
    watch->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(service.evaluations, 2);

    // No deadline, or the switch off: the ticks do nothing.
    storeRecord(std::nullopt, false);
    // The record stored above is not admitted, yet without a deadline the ticks leave it alone.
    const int before = service.routes;
    clock.advance(5000);
    EXPECT_EQ(service.routes, before);
    storeRecord(clock.now().addSecs(-1), true);
    auto off = make(false);
    off->start();
    // The stored deadline has already passed, so this watch, whose switch is on, must go before
    // the clock moves. Only the switched-off one is left to react.
    watch.reset();
    clock.advance(3000);
    EXPECT_EQ(service.routes, before);
}

TEST_F(GateWatch, TheDeadlineClockRunsOnlyWhileADeadlineIsStored)
{
    defaults.remove(QString::fromLatin1(Gate::kRecordKey));
    auto watch = make();
    watch->start();
    settle();
    EXPECT_EQ(clock.pendingCount(), 0);
    storeRecord(std::nullopt, true);
    // A record alone starts no timer; it takes a deadline.
    EXPECT_EQ(clock.pendingCount(), 0);

    // Stored while signed in: the clock starts and the deadline routes.
    storeRecord(clock.now().addMSecs(1500), true);
    EXPECT_EQ(clock.pendingCount(), 1);
    storeRecord(clock.now().addMSecs(1500), true);
    // Storing again must not add a second timer, which would route twice on a tick.
    EXPECT_EQ(clock.pendingCount(), 1);
    // The tick at 1000 is before the deadline at 1500 and the one at 2000 is after it, hence one
    // route.
    clock.advance(2000);
    EXPECT_EQ(service.routes, 1);

    defaults.remove(QString::fromLatin1(Gate::kRecordKey));
    clock.advance(1000);
    // Read after a further tick, so the timer may stop at the removal or at the tick that finds no
    // deadline.
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_EQ(service.routes, 1);
}

} // namespace
} // namespace quillary

#include "NativeSignupGateWatchTest.moc"
