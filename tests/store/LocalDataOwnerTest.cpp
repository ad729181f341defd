/*
 * Checks how the recorded owner of the local data is compared with the account an answer names,
 * and what a claim then does. The comparison is tested as a plain table through decide; the claim
 * tests add sources that answer or fail, a wipe and a settings file. A claim that finds another
 * account wipes first and records the new owner afterwards, so the old owner stays on record until
 * the wipe has succeeded.
 */
#include "store/LocalDataOwner.h"

#include "platform/UserDefaults.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quillary;
using Claim = LocalDataOwner::Claim;
using Identity = LocalDataOwner::Identity;

namespace {

// Contains letters, so its upper-case form is a different string and really tests the comparison
// of ids.
const QString kUuid = "6f1c2a4e-0b7d-4c55-9a3e-1d2f3a4b5c6d";

// Takes the identity by value so that the coroutine frame owns it; a reference could outlive the
// temporary passed by the caller.
QCoro::Task<Identity> answer(Identity identity)
{
    co_return identity;
}

QCoro::Task<Identity> failure()
{
    // The co_return below is never reached, but it makes the function a coroutine. Without it the
    // exception would leave the call itself instead of being delivered to whoever awaits the task.
    throw std::runtime_error("offline");
    co_return Identity{};
}

} // namespace

TEST(LocalDataOwner, DecisionTable)
{
    struct Row {
        const char *name;
        std::optional<QString> uuid;
        std::optional<QString> email;
        Identity identity;
        Claim expected;
    };
    const QString otherUuid = "00000000-0000-4000-8000-000000000001";
    // The columns are the stored id, the stored e-mail, the identity answered and the expected
    // claim; {} means the value is absent.
    const std::vector<Row> table{
        {"first claim adopts", {}, {}, {kUuid, "a@x.test"}, Claim::kept},
        {"first claim by e-mail alone adopts", {}, {}, {{}, "a@x.test"}, Claim::kept},
        {"same id after an e-mail change", kUuid, "old@x.test", {kUuid, "new@x.test"}, Claim::kept},
        {"same id in upper case", kUuid, "old@x.test", {kUuid.toUpper(), "new@x.test"}, Claim::kept},
        {"same id, answer without e-mail", kUuid, "a@x.test", {kUuid, {}}, Claim::kept},
        {"another id wins over the same e-mail", kUuid, "a@x.test", {otherUuid, "a@x.test"}, Claim::wiped},
        {"another id, nothing else stored", kUuid, {}, {otherUuid, {}}, Claim::wiped},
        {"no stored id: the same e-mail keeps", {}, "a@x.test", {kUuid, "a@x.test"}, Claim::kept},
        {"no stored id: another e-mail wipes", {}, "a@x.test", {kUuid, "b@x.test"}, Claim::wiped},
        {"no stored id: e-mail differing in case", {}, "Ann@x.test", {{}, "ann@x.test"}, Claim::wiped},
        {"no stored id: same e-mail, answer without id", {}, "a@x.test", {{}, "a@x.test"}, Claim::kept},
        {"no stored id: answer without e-mail", {}, "a@x.test", {kUuid, {}}, Claim::wiped},
        {"stored id, answer without id, same e-mail", kUuid, "a@x.test", {{}, "a@x.test"}, Claim::undecided},
        {"stored id, answer without id, new e-mail", kUuid, "a@x.test", {{}, "new@x.test"}, Claim::undecided},
        {"answer without identity", kUuid, "a@x.test", {}, Claim::undecided},
        {"user id that is no UUID is no identity", {}, "a@x.test", {"not-a-uuid", {}}, Claim::undecided},
    };
    for (const auto &row : table) {
        EXPECT_EQ(LocalDataOwner::decide(row.uuid, row.email, row.identity), row.expected) << row.name;
    }
}

namespace {

class LocalDataOwnerClaim : public ::testing::Test {
protected:
    // Runs a claim to its end with a wipe that only counts. An empty stillWanted does not hold the
    // claim back.
    Claim claim(LocalDataOwner::Sources sources, LocalDataOwner::StillWanted stillWanted = {})
    {
        auto wipe = [this]() -> QCoro::Task<void> {
            ++wipes;
            // Notes which owner is on record while the wipe runs, which shows the order of wiping
            // and recording.
            ownerAtWipe = defaults.string(LocalDataOwner::kOwnerEmailKey);
            co_return;
        };
        return test::runTask(LocalDataOwner::claim(defaults, std::move(sources), true, wipe, std::move(stillWanted)))
            .claim;
    }

    // Has to be declared before the settings, whose file path is built from it, and is therefore
    // also destroyed after them.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("defaults.ini")};
    int wipes = 0;
    std::optional<QString> ownerAtWipe;
};

} // namespace

TEST_F(LocalDataOwnerClaim, WipesOnceBeforeRecordingAndNeverWithoutALiveAnswer)
{
    // Only an e-mail is on record, so the first answer that arrives is judged by e-mail.
    defaults.setValue(LocalDataOwner::kOwnerEmailKey, "old@x.test");

    // Nothing answers live (the cached usage is not asked at all): nothing changes, and the
    // last failure is handed back.
    const auto outcome = test::runTask(LocalDataOwner::claim(defaults, {&failure, &failure}, true, {}));
    // An undecided claim does not wipe, so the empty wipe function passed in is never needed.
    EXPECT_EQ(outcome.claim, Claim::undecided);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerEmailKey), QString("old@x.test"));

    // The snapshot fails; the live usage answer identifies another account, id and all.
    EXPECT_EQ(claim({&failure, [] { return answer({kUuid, "new@x.test"}); }}), Claim::wiped);
    EXPECT_EQ(wipes, 1);
    // The old e-mail was still stored during the wipe, so the new owner is recorded only after it.
    EXPECT_EQ(ownerAtWipe, QString("old@x.test"));
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerEmailKey), QString("new@x.test"));
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerUUIDKey), kUuid);

    // The same account under a new e-mail keeps its data; the new e-mail is recorded.
    EXPECT_EQ(claim({[] { return answer({kUuid.toUpper(), "renamed@x.test"}); }, &failure}), Claim::kept);
    // The count is still the one from the claim before: the ids match apart from case, so the
    // changed e-mail causes no second wipe.
    EXPECT_EQ(wipes, 1);
    // The answer gave the id in upper case, yet the record holds the lower-case form.
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerUUIDKey), kUuid);
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerEmailKey), QString("renamed@x.test"));
}

TEST_F(LocalDataOwnerClaim, AClaimNoLongerWantedWipesAndRecordsNothing)
{
    defaults.setValue(LocalDataOwner::kOwnerUUIDKey, kUuid);
    defaults.setValue(LocalDataOwner::kOwnerEmailKey, "a@x.test");
    const QString other = "00000000-0000-4000-8000-000000000001";
    // The other id would lead to a wipe, but stillWanted says no, so the claim ends undecided.
    EXPECT_EQ(claim({&failure, [&] { return answer({other, "b@x.test"}); }}, [] { return false; }), Claim::undecided);
    EXPECT_EQ(wipes, 0);
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerUUIDKey), kUuid);
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerEmailKey), QString("a@x.test"));
}

TEST_F(LocalDataOwnerClaim, AFailedWipeKeepsThePreviousOwnerOnRecord)
{
    defaults.setValue(LocalDataOwner::kOwnerUUIDKey, kUuid);
    const QString other = "00000000-0000-4000-8000-000000000001";
    // The co_return after the throw makes this a coroutine, so the failure reaches the claim when
    // it awaits the wipe.
    auto failingWipe = []() -> QCoro::Task<void> {
        throw std::runtime_error("disk full");
        co_return;
    };
    const auto outcome = test::runTask(
        LocalDataOwner::claim(defaults, {&failure, [&] { return answer({other, "b@x.test"}); }}, true, failingWipe));
    EXPECT_EQ(outcome.claim, Claim::undecided);
    // The exception from the wipe does not leave the claim; it comes back in the outcome.
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerUUIDKey), kUuid);
    // No e-mail was stored beforehand, so finding one would mean the new owner was recorded
    // despite the failed wipe.
    EXPECT_FALSE(defaults.contains(LocalDataOwner::kOwnerEmailKey));
}
