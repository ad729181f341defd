// Built with the development knobs' reader and the bundle information compiled as an installed
// build compiles them (no QUILLARY_DEVELOPMENT_BUILD): every knob set in the environment is ignored.

#include "platform/BundleInfo.h"
#include "platform/DevelopmentKnobs.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

TEST(DevelopmentKnobsOff, AnInstalledBuildIgnoresEveryKnob)
{
    EXPECT_FALSE(DevelopmentKnobs::honoured());
    const QByteArray values[] = {
        "http://127.0.0.1:8765", "http://127.0.0.1:8765", "stand-in-key", "http://127.0.0.1:8765/__dev/update-feed", "1",
        "https://127.0.0.1:9/api/diagnostics", "/tmp/dev-cert.pem",
    };
    static_assert(std::size(values) == std::size(DevelopmentKnobs::kNames));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        ASSERT_TRUE(qputenv(DevelopmentKnobs::kNames[i], values[i]));
    }
    for (const char *name : DevelopmentKnobs::kNames) {
        EXPECT_EQ(DevelopmentKnobs::value(name), std::nullopt) << name;
    }
    // The service, the hosted authentication service, its key and the crash endpoint stay as
    // configured.
    const QVariantMap configured{{QString::fromLatin1(BundleInfo::kBaseURL), QStringLiteral("https://api.example.net")}};
    EXPECT_EQ(BundleInfo::withDevelopmentOverrides(configured), configured);
    EXPECT_EQ(BundleInfo::withDevelopmentOverrides({}), QVariantMap());
    for (const char *name : DevelopmentKnobs::kNames) {
        qunsetenv(name);
    }
}

} // namespace
} // namespace quillary
