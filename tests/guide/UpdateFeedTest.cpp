#include "guide/UpdateFeed.h"

#include <gtest/gtest.h>

using namespace quillary;

TEST(UpdateFeed, ParsesOnlyAWellFormedFeedWithAnAcceptedPage)
{
    const UpdateSchemeRule httpsOnly;
    const UpdateSchemeRule loopback{.allowLoopbackHttp = true};
    const struct {
        const char *body;
        const UpdateSchemeRule &rule;
        bool parses;
        const char *version;
        const char *build;
    } cases[] = {
        {R"({"version":"1.4.0","build":"57","downloadPage":"https://quillary.app/download"})", httpsOnly, true, "1.4.0", "57"},
        {R"({"version":"2","downloadPage":"https://quillary.app/d"})", httpsOnly, true, "2", ""},
        {R"({"version":"1.4.0","downloadPage":"https://quillary.app/d","extra":1})", httpsOnly, true, "1.4.0", ""},
        // The page must be https: a plain, file or other page offers nothing.
        {R"({"version":"1.4.0","downloadPage":"http://quillary.app/d"})", httpsOnly, false},
        {R"({"version":"1.4.0","downloadPage":"file:///tmp/installer.sh"})", httpsOnly, false},
        {R"x({"version":"1.4.0","downloadPage":"javascript:alert(1)"})x", httpsOnly, false},
        {R"({"version":"1.4.0","downloadPage":"https://user:pw@quillary.app/d"})", httpsOnly, false},
        {R"({"version":"1.4.0","downloadPage":"https:///nohost"})", httpsOnly, false},
        // A page that would be opened as another page than the one read: a second raw "#" in the
        // fragment is sent as %23, so the page read and the page opened differ.
        {R"({"version":"1","downloadPage":"https://q##"})", httpsOnly, false},
        {R"({"version":"1","downloadPage":"https://q#a#b"})", httpsOnly, false},
        {R"({"version":"1","downloadPage":"https://q#a%23b"})", httpsOnly, true, "1", ""},
        {R"({"version":"1","downloadPage":"https://quillary.app/d#notes"})", httpsOnly, true, "1", ""},
        // Plain http on loopback only where the development rule allows it.
        {R"({"version":"1.4.0","downloadPage":"http://127.0.0.1:8080/d"})", httpsOnly, false},
        {R"({"version":"1.4.0","downloadPage":"http://127.0.0.1:8080/d"})", loopback, true, "1.4.0", ""},
        {R"({"version":"1.4.0","downloadPage":"http://example.com/d"})", loopback, false},
        // Wrong types, missing keys and malformed versions reject the feed.
        {R"({"version":1.4,"downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        {R"({"version":"1.4.0"})", httpsOnly, false},
        {R"({"version":"1.4.0","build":57,"downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        {R"({"version":"1.4.0","build":null,"downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        {R"({"version":"1.4.0-beta","downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        {R"({"version":"","downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        // Nothing may follow the number, not even a final line feed.
        {R"({"version":"1.4.0\n","downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        {R"({"version":"1.4.0\r\n","downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        {R"({"version":"\n1.4.0","downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        {R"({"version":"1.4.0","build":"57\n","downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        {R"({"version":"1.4.0","build":"57\u0000","downloadPage":"https://quillary.app/d"})", httpsOnly, false},
        {R"([{"version":"1.4.0","downloadPage":"https://quillary.app/d"}])", httpsOnly, false},
        {"not json", httpsOnly, false},
    };
    for (const auto &c : cases) {
        const std::optional<UpdateFeedEntry> entry = parseUpdateFeed(QByteArray(c.body), c.rule);
        ASSERT_EQ(entry.has_value(), c.parses) << c.body;
        if (entry) {
            EXPECT_EQ(entry->version, QString::fromLatin1(c.version)) << c.body;
            EXPECT_EQ(entry->build, QString::fromLatin1(c.build)) << c.body;
        }
    }
}

TEST(UpdateFeed, OrdersReleasesByNumericVersionThenBuild)
{
    const struct {
        const char *versionA;
        const char *buildA;
        const char *versionB;
        const char *buildB;
        int order;
    } cases[] = {
        {"1.10.0", "", "1.9.0", "", 1},   // numbers, not text
        {"1.2", "", "1.2.0", "", 0},      // missing parts count as 0
        {"1.2.1", "", "1.2", "", 1},
        {"0.1.0", "1", "0.1.0", "2", -1}, // equal versions: the build decides
        {"0.1.0", "10", "0.1.0", "9", 1},
        {"0.1.0", "", "0.1.0", "9", 0},   // no build on one side: equal
        {"2.0", "1", "1.99.99", "500", 1},
        {"1.0.0", "", "1.0.1", "", -1},
    };
    for (const auto &c : cases) {
        const int order = compareReleases(QString::fromLatin1(c.versionA), QString::fromLatin1(c.buildA),
                                          QString::fromLatin1(c.versionB), QString::fromLatin1(c.buildB));
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.versionA << "(" << c.buildA << ") vs " << c.versionB;
    }
}
