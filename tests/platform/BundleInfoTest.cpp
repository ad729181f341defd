/*
 * Checks that bundle values are read by the type they are stored in: a read as another type, like
 * a read of a missing key, gives no value instead of a conversion.
 */
#include "platform/BundleInfo.h"

#include <gtest/gtest.h>

using namespace quillary;

TEST(BundleInfo, ShipsTypedConfigureTimeValues)
{
    BundleInfo &info = BundleInfo::shared();
    EXPECT_TRUE(info.string(BundleInfo::kShortVersion).has_value());
    EXPECT_TRUE(info.string(BundleInfo::kBuild).has_value());
    EXPECT_TRUE(info.string(BundleInfo::kBaseURL).has_value());
    // A switch is a Boolean, never the string "true".
    EXPECT_TRUE(info.boolean(BundleInfo::kNativeSignupEnabled).has_value());
    EXPECT_FALSE(info.string(BundleInfo::kNativeSignupEnabled).has_value());
}

TEST(BundleInfo, TypedReadsRefuseOtherTypes)
{
    BundleInfo info(QVariantMap{{"s", QString("yes")}, {"b", true}, {"n", 3}});
    EXPECT_EQ(info.string("s"), QString("yes"));
    EXPECT_EQ(info.boolean("s"), std::nullopt);
    EXPECT_EQ(info.boolean("b"), true);
    EXPECT_EQ(info.string("n"), std::nullopt);
    EXPECT_EQ(info.string("missing"), std::nullopt);
    // The empty map stands in for the constructor's values until restore() brings them back, so b
    // reads as missing and then as true again.
    info.replaceForTesting({});
    EXPECT_EQ(info.boolean("b"), std::nullopt);
    info.restore();
    EXPECT_EQ(info.boolean("b"), true);
}
