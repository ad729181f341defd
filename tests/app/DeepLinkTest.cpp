/*
 * Pins down how parseDeepLink turns a URL and a developer-probe flag into a DeepLink. The first
 * two tests cover the choice of command, from the command word and the flag. The others cover the
 * query readers, which take a value from the first item of a given name and report a missing one
 * as nullopt, false or the caller's fallback. Each test walks a table of URLs, so a new rule is
 * usually one more row.
 */
#include "app/model/DeepLink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillary {
namespace {

TEST(DeepLinkTest, CommandWordIsTheHostOrTheTrimmedPathWithCaseKept)
{
    struct Case {
        const char *url;
        const char *word;
        DeepLinkCommand command;
    };
    // Query and fragment are not part of the word, and percent escapes are decoded before
    // matching, so "%68ome" is home. URLs without a word, down to the empty string, give an empty
    // word and the unknown command.
    const std::vector<Case> cases = {
        {"quillarymac://home", "home", DeepLinkCommand::home},
        {"quillarymac:home", "home", DeepLinkCommand::home},
        {"quillarymac:/home/", "home", DeepLinkCommand::home},
        {"quillarymac:///home//", "home", DeepLinkCommand::home},
        {"quillarymac://Home", "Home", DeepLinkCommand::unknown},
        {"quillarymac://HOME/", "HOME", DeepLinkCommand::unknown},
        {"quillarymac://auth/callback?code=1", "auth", DeepLinkCommand::auth},
        {"quillarymac://library/extra", "library", DeepLinkCommand::library},
        {"quillarymac:library/extra", "library/extra", DeepLinkCommand::unknown},
        {"quillarymac://new-note", "new-note", DeepLinkCommand::newNote},
        {"quillarymac://open", "open", DeepLinkCommand::open},
        {"quillarymac://chat#top", "chat", DeepLinkCommand::chat},
        {"quillarymac://map", "map", DeepLinkCommand::map},
        {"quillarymac://feedback", "feedback", DeepLinkCommand::feedback},
        {"quillarymac://import", "import", DeepLinkCommand::import},
        {"quillarymac://settings?tab=general", "settings", DeepLinkCommand::settings},
        {"quillarymac://%68ome", "home", DeepLinkCommand::home},
        {"quillarymac://", "", DeepLinkCommand::unknown},
        {"quillarymac:", "", DeepLinkCommand::unknown},
        {"quillarymac://unknown-word", "unknown-word", DeepLinkCommand::unknown},
        {"", "", DeepLinkCommand::unknown},
    };
    for (const Case &c : cases) {
        const DeepLink link = parseDeepLink(QString::fromUtf8(c.url), false);
        EXPECT_EQ(link.commandWord, QString::fromUtf8(c.word)) << c.url;
        EXPECT_EQ(link.command, c.command) << c.url;
        // The link keeps the URL text as given, even when no command was recognised.
        EXPECT_EQ(link.url, QString::fromUtf8(c.url));
    }
}

TEST(DeepLinkTest, DeveloperCommandsCountOnlyWhenProbesAreEnabled)
{
    struct Case {
        const char *url;
        DeepLinkCommand command;
    };
    const std::vector<Case> cases = {
        {"quillarymac://frame?x=10", DeepLinkCommand::frame},
        {"quillarymac://debug-dock", DeepLinkCommand::debugDock},
        {"quillarymac://debug-undock", DeepLinkCommand::debugUndock},
        {"quillarymac:debug-scroll?dy=-200", DeepLinkCommand::debugScroll},
        {"quillarymac://debug-share", DeepLinkCommand::debugShare},
    };
    // Parses the same URL with the flag on and off, so the flag alone accounts for the different
    // result. With it off, a developer word is treated like any unrecognised word.
    for (const Case &c : cases) {
        const DeepLink enabled = parseDeepLink(QString::fromUtf8(c.url), true);
        EXPECT_EQ(enabled.command, c.command) << c.url;
        EXPECT_TRUE(enabled.isDeveloperProbe()) << c.url;
        const DeepLink disabled = parseDeepLink(QString::fromUtf8(c.url), false);
        EXPECT_EQ(disabled.command, DeepLinkCommand::unknown) << c.url;
        EXPECT_FALSE(disabled.isDeveloperProbe()) << c.url;
    }
    // The flag does not loosen the case rule, and below, ordinary commands work the same with it
    // on.
    EXPECT_EQ(parseDeepLink(QStringLiteral("quillarymac://Frame"), true).command, DeepLinkCommand::unknown);
    EXPECT_EQ(parseDeepLink(QStringLiteral("quillarymac://home"), true).command, DeepLinkCommand::home);
}

TEST(DeepLinkTest, OnlyTheFirstQueryItemOfANameCountsAndNeedsAnEqualsSign)
{
    struct Case {
        const char *url;
        // Holds nullopt when there is no value, and an empty string when the value is present but
        // empty. QString's == treats null and empty strings as equal, so the "tab=" row accepts
        // either.
        std::optional<QString> tab;
    };
    // The first item named tab decides even if it has no equals sign: "tab&tab=general" gives
    // nullopt, not "general". The value runs from the first equals sign, so "tab=a=b" gives "a=b".
    // "%20" becomes a space but "+" stays a plus.
    const std::vector<Case> cases = {
        {"quillarymac://settings?tab=", QString()},
        {"quillarymac://settings?tab", std::nullopt},
        {"quillarymac://settings", std::nullopt},
        {"quillarymac://settings?tab&tab=general", std::nullopt},
        {"quillarymac://settings?tab=general&tab=account", QStringLiteral("general")},
        {"quillarymac://settings?Tab=general", std::nullopt},
        {"quillarymac://settings?other=1&tab=Quick%20Capture", QStringLiteral("Quick Capture")},
        {"quillarymac://settings?tab=a=b", QStringLiteral("a=b")},
        {"quillarymac://settings?tab=a+b", QStringLiteral("a+b")},
        {"quillarymac://settings?tab=x#tab=y", QStringLiteral("x")},
    };
    for (const Case &c : cases) {
        const DeepLink link = parseDeepLink(QString::fromUtf8(c.url), false);
        EXPECT_EQ(link.command, DeepLinkCommand::settings) << c.url;
        EXPECT_EQ(link.settingsTab(), c.tab) << c.url;
    }
}

TEST(DeepLinkTest, LibraryLinkReadsChatAndSelect)
{
    struct Case {
        const char *url;
        bool chat;
        std::optional<QString> select;
    };
    // Chat is on only for the exact value "1", so "chat=true" leaves it off, and "chat&chat=1"
    // does too because the first item has no value. The select text is handed on as written,
    // whether it is an id or a word like "first"; choosing an item is left to the caller.
    const std::vector<Case> cases = {
        {"quillarymac://library", false, std::nullopt},
        {"quillarymac://library?chat=1&select=ID-42", true, QStringLiteral("ID-42")},
        {"quillarymac://library?chat=true&select=first", false, QStringLiteral("first")},
        {"quillarymac://library?chat=1&chat=0", true, std::nullopt},
        {"quillarymac://library?chat&chat=1", false, std::nullopt},
        {"quillarymac://library?select=newestNote&select=first", false, QStringLiteral("newestNote")},
        {"quillarymac://library?select=", false, QString()},
        {"quillarymac:library?chat=1&select=firstNote", true, QStringLiteral("firstNote")},
    };
    for (const Case &c : cases) {
        const DeepLink link = parseDeepLink(QString::fromUtf8(c.url), false);
        EXPECT_EQ(link.command, DeepLinkCommand::library) << c.url;
        EXPECT_EQ(link.libraryChat(), c.chat) << c.url;
        EXPECT_EQ(link.librarySelect(), c.select) << c.url;
    }
}

TEST(DeepLinkTest, QueryNumbersReadTheWholeFirstValueOrFallBack)
{
    struct Case {
        const char *query;
        double expected;
    };
    // The whole decoded value must be a number: "12px" and a value with a space at either end give
    // the fallback 1600, and "1,5" does as well. A bad first value is not skipped: "w=abc&w=500"
    // gives 1600, not 500.
    const std::vector<Case> cases = {
        {"", 1600},
        {"w=800.7", 800.7},
        {"w=12px", 1600},
        {"w=", 1600},
        {"w", 1600},
        {"w=%201200", 1600},
        {"w=1200%20", 1600},
        {"w=1e3", 1000},
        {"w=+5", 5},
        {"w=-200", -200},
        {"w=.5", 0.5},
        {"w=1,5", 1600},
        {"w=10&w=500", 10},
        {"w=abc&w=500", 1600},
    };
    for (const Case &c : cases) {
        // The flag is on because frame is recognised as a command only then.
        const DeepLink link = parseDeepLink(QStringLiteral("quillarymac://frame?") + QString::fromUtf8(c.query), true);
        EXPECT_DOUBLE_EQ(link.queryNumber(QStringLiteral("w"), 1600), c.expected) << c.query;
    }
    // Not finite, but a number: the caller decides what to do with it.
    const DeepLink infinite = parseDeepLink(QStringLiteral("quillarymac://frame?w=inf"), true);
    EXPECT_TRUE(std::isinf(infinite.queryNumber(QStringLiteral("w"), 1600)));
}

} // namespace
} // namespace quillary
