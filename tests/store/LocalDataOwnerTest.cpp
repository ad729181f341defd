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

const QString kUuid = "6f1c2a4e-0b7d-4c55-9a3e-1d2f3a4b5c6d";

QCoro::Task<Identity> answer(Identity identity)
{
    co_return identity;
}

QCoro::Task<Identity> failure()
{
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
    const std::vector<Row> table{
        {"first claim adopts", {}, {}, {kUuid, "a@x.test"}, Claim::kept},
        {"same id in upper case", kUuid, "old@x.test", {kUuid.toUpper(), "new@x.test"}, Claim::kept},
        {"another id wins over the same e-mail", kUuid, "a@x.test", {"00000000-0000-4000-8000-000000000001", "a@x.test"}, Claim::wiped},
        {"e-mail differing in case", {}, "Ann@x.test", {{}, "ann@x.test"}, Claim::wiped},
        {"same e-mail", {}, "a@x.test", {{}, "a@x.test"}, Claim::kept},
        {"stored e-mail, snapshot without e-mail", {}, "a@x.test", {kUuid, {}}, Claim::wiped},
        {"stored id, answer with only an e-mail", kUuid, {}, {{}, "a@x.test"}, Claim::undecided},
        {"answer without identity", kUuid, "a@x.test", {}, Claim::undecided},
        {"user id that is no UUID is no identity", {}, "a@x.test", {"not-a-uuid", {}}, Claim::undecided},
    };
    for (const auto &row : table) {
        EXPECT_EQ(LocalDataOwner::decide(row.uuid, row.email, row.identity), row.expected) << row.name;
    }
}

TEST(LocalDataOwner, ClaimWipesOnceBeforeRecordingAndNeverWithoutALiveAnswer)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.ini"));
    defaults.setValue(LocalDataOwner::kOwnerEmailKey, "old@x.test");
    int wipes = 0;
    std::optional<QString> ownerAtWipe;
    auto wipe = [&] {
        ++wipes;
        ownerAtWipe = defaults.string(LocalDataOwner::kOwnerEmailKey);
    };

    // Nothing answers live (the cached usage is not asked at all): nothing changes.
    LocalDataOwner::Sources none{&failure, &failure};
    EXPECT_EQ(test::runTask(LocalDataOwner::claim(defaults, none, true, wipe)), Claim::undecided);
    EXPECT_EQ(wipes, 0);
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerEmailKey), QString("old@x.test"));

    // The snapshot fails; the live usage answer identifies another account.
    LocalDataOwner::Sources usage{&failure, [] { return answer({{}, "new@x.test"}); }};
    EXPECT_EQ(test::runTask(LocalDataOwner::claim(defaults, usage, true, wipe)), Claim::wiped);
    EXPECT_EQ(wipes, 1);
    EXPECT_EQ(ownerAtWipe, QString("old@x.test"));
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerEmailKey), QString("new@x.test"));
    EXPECT_FALSE(defaults.contains(LocalDataOwner::kOwnerUUIDKey));

    LocalDataOwner::Sources snapshot{[] { return answer({kUuid.toUpper(), "new@x.test"}); }, &failure};
    EXPECT_EQ(test::runTask(LocalDataOwner::claim(defaults, snapshot, true, wipe)), Claim::kept);
    EXPECT_EQ(defaults.string(LocalDataOwner::kOwnerUUIDKey), kUuid);
    EXPECT_EQ(wipes, 1);
}
