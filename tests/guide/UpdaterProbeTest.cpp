#include "FakeUpdaterBackend.h"

#include "guide/UpdateOffer.h"
#include "guide/Updater.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quillary;
using quillary::test::FakeUpdaterBackend;

namespace {

// Starts a probe and keeps its answer once it comes.
struct ProbeCall {
    std::optional<std::optional<QString>> answer;
};

// A resumed coroutine continues on a later turn of the event loop.
bool answered(const std::shared_ptr<ProbeCall> &call)
{
    return quillary::test::waitUntil([call] { return call->answer.has_value(); }, 2000);
}

bool stillWaiting(const std::shared_ptr<ProbeCall> &call)
{
    QCoreApplication::processEvents();
    return !call->answer.has_value();
}

const std::optional<std::optional<QString>> kNoVersion = std::optional<QString>();

QCoro::Task<void> runProbe(Updater *updater, std::shared_ptr<ProbeCall> call)
{
    call->answer = co_await updater->probeForUpdate();
}

class UpdaterProbeTest : public ::testing::Test {
protected:
    std::shared_ptr<ProbeCall> probe()
    {
        auto call = std::make_shared<ProbeCall>();
        runProbe(&updater, call);
        return call;
    }

    FakeUpdaterBackend backend;
    ManualClock clock;
    Updater updater{&backend, &clock};
};

} // namespace

TEST_F(UpdaterProbeTest, TwoCallersShareOneCheckAndItsAnswer)
{
    auto first = probe();
    auto second = probe();
    EXPECT_EQ(backend.informationChecks, 1);
    EXPECT_TRUE(stillWaiting(first));
    backend.endCycle(UpdateCycleKind::updateInformation, QStringLiteral("2.4.1"));
    ASSERT_TRUE(answered(first) && answered(second));
    EXPECT_EQ(*first->answer, QStringLiteral("2.4.1"));
    EXPECT_EQ(*second->answer, QStringLiteral("2.4.1"));
    // A later probe asks again.
    probe();
    EXPECT_EQ(backend.informationChecks, 2);
}

TEST_F(UpdaterProbeTest, ABackendThatNeverAnswersGivesNoneAfterTwentySeconds)
{
    auto call = probe();
    clock.advance(19999);
    EXPECT_TRUE(stillWaiting(call));
    clock.advance(1);
    ASSERT_TRUE(answered(call));
    EXPECT_EQ(*call->answer, std::nullopt);
    // The late end of that cycle finds nothing waiting and does not leak into the next probe.
    backend.endCycle(UpdateCycleKind::updateInformation, QStringLiteral("9.9"));
    auto next = probe();
    backend.endCycle(UpdateCycleKind::updateInformation, std::nullopt);
    ASSERT_TRUE(answered(next));
    EXPECT_EQ(*next->answer, std::nullopt);
}

TEST_F(UpdaterProbeTest, AnOldExpiryDoesNotEndANewerProbe)
{
    auto first = probe();
    clock.advance(15000);
    backend.endCycle(UpdateCycleKind::updateInformation, std::nullopt);
    ASSERT_TRUE(answered(first));
    auto second = probe();
    clock.advance(5000); // the first probe's expiry is due now
    EXPECT_TRUE(stillWaiting(second));
    backend.endCycle(UpdateCycleKind::updateInformation, QStringLiteral("3.0"));
    ASSERT_TRUE(answered(second));
    EXPECT_EQ(second->answer, std::optional<std::optional<QString>>(QStringLiteral("3.0")));
}

TEST_F(UpdaterProbeTest, OnlyTheInformationCycleAnswersAndOthersClearTheirFind)
{
    const struct {
        UpdateCycleKind kind;
        const char *error;
    } others[] = {{UpdateCycleKind::userInitiated, ""}, {UpdateCycleKind::background, ""}};
    for (const auto &other : others) {
        auto call = probe();
        // A version found by another kind of check never answers the probe ...
        backend.endCycle(other.kind, QStringLiteral("5.0"));
        EXPECT_TRUE(stillWaiting(call));
        // ... and is gone when the information cycle ends without a find.
        backend.endCycle(UpdateCycleKind::updateInformation, std::nullopt);
        ASSERT_TRUE(answered(call));
        EXPECT_EQ(*call->answer, std::nullopt);
    }
    auto failed = probe();
    backend.endCycle(UpdateCycleKind::updateInformation, std::nullopt, QStringLiteral("feed unavailable"));
    ASSERT_TRUE(answered(failed));
    EXPECT_EQ(failed->answer, kNoVersion);
}

TEST_F(UpdaterProbeTest, NoCheckWhileTheBackendCannotCheckOrIsBusy)
{
    backend.canCheck = false;
    auto call = probe();
    ASSERT_TRUE(answered(call));
    EXPECT_EQ(call->answer, kNoVersion);
    backend.canCheck = true;
    backend.inSession = true;
    call = probe();
    ASSERT_TRUE(answered(call));
    EXPECT_EQ(call->answer, kNoVersion);
    EXPECT_EQ(backend.informationChecks, 0);
}

TEST(UpdaterProbeOwner, ProbesStillWaitingEndWithNoneWhenTheUpdaterGoesAway)
{
    FakeUpdaterBackend backend;
    ManualClock clock;
    auto updater = std::make_unique<Updater>(&backend, &clock);
    // A first caller and one that joins it; neither ever hears from the backend.
    auto first = std::make_shared<ProbeCall>();
    auto joined = std::make_shared<ProbeCall>();
    runProbe(updater.get(), first);
    runProbe(updater.get(), joined);
    ASSERT_TRUE(stillWaiting(first) && stillWaiting(joined));
    updater.reset();
    // Both coroutines ran to their end at once (none stays suspended, so none leaks) ...
    EXPECT_EQ(first->answer, kNoVersion);
    EXPECT_EQ(joined->answer, kNoVersion);
    // ... and the expiry that was due later finds nothing to do.
    clock.advance(Updater::kProbeExpiryMs);
    backend.endCycle(UpdateCycleKind::updateInformation, QStringLiteral("9.9"));
}

TEST_F(UpdaterProbeTest, CanCheckFollowsTheBackendAndGatesTheUserCheck)
{
    QSignalSpy changes(&updater, &Updater::canCheckChanged);
    EXPECT_TRUE(updater.canCheck());
    backend.setCanCheck(false);
    EXPECT_FALSE(updater.canCheck());
    updater.checkForUpdates();
    EXPECT_EQ(backend.userChecks, 0);
    backend.setCanCheck(true);
    updater.checkForUpdates();
    EXPECT_EQ(backend.userChecks, 1);
    EXPECT_EQ(changes.count(), 2);
    // Without a backend nothing can ever be checked.
    Updater bare;
    EXPECT_FALSE(bare.canCheck());
}

TEST(UpdateOffer, EqualityFollowsVersionAndTarget)
{
    const UpdateOffer updater{QStringLiteral("2.4.1"), UpdateOffer::Updater{}};
    const UpdateOffer store{QStringLiteral("2.4.1"), UpdateOffer::Store{QUrl(QStringLiteral("https://a.example/x"))}};
    EXPECT_EQ(updater, (UpdateOffer{QStringLiteral("2.4.1"), UpdateOffer::Updater{}}));
    EXPECT_NE(updater, store);
    EXPECT_NE(store, (UpdateOffer{QStringLiteral("2.4.1"), UpdateOffer::Store{QUrl(QStringLiteral("https://b.example/x"))}}));
    EXPECT_NE(updater, (UpdateOffer{QStringLiteral("2.4.2"), UpdateOffer::Updater{}}));
}
