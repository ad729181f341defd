/*
 * Checks the rules behind the memory bank: how memories are grouped and ordered by kind, what
 * heading a kind gets, which text is accepted and which failure has a message of its own. These
 * are free functions from values to values, so no service or model is set up. A group keeps its
 * kind as it came, and the heading is made from it separately.
 */
#include "settings/MemoryBank.h"

#include "api/APIError.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

using namespace MemoryBank;

ProfileMemory memory(const char *id, const char *kind, const char *content = "text")
{
    return {QString::fromUtf8(id), QString::fromUtf8(content), QString::fromUtf8(kind), QStringLiteral("user")};
}

QStringList kindsOf(const QList<Group> &groups)
{
    QStringList kinds;
    for (const Group &group : groups) {
        kinds.append(group.kind);
    }
    return kinds;
}

TEST(MemoryBankTest, GroupsKnownKindsFirstThenOthersByCodePoint)
{
    const QList<ProfileMemory> memories{memory("1", "zeta"), memory("2", "habit"), memory("3", "alpha"),
                                        memory("4", "identity"), memory("5", "Project"), memory("6", "project"),
                                        memory("7", ""), memory("8", "habit", "second habit")};
    const QList<Group> groups = groupMemories(memories);
    // Known kinds keep a fixed order whatever order they arrive in. The rest compare by code
    // point: the empty kind first, then "Project", because capital P (U+0050) comes before a
    // (U+0061). Kinds match by exact case, so "Project" is not the known "project".
    EXPECT_EQ(kindsOf(groups), (QStringList{"identity", "project", "habit", "", "Project", "alpha", "zeta"}));
    ASSERT_EQ(groups.size(), 7);
    EXPECT_EQ(groups[2].memories, (QList<ProfileMemory>{memories[1], memories[7]})) << "input order inside a group";
    EXPECT_TRUE(groupMemories({}).isEmpty());

    QStringList labels;
    for (const Group &group : groupMemories({memory("a", "habit"), memory("b", "identity"), memory("c", "zeta"),
                                             memory("d", "alpha")})) {
        labels.append(memoryKindLabel(group.kind));
    }
    EXPECT_EQ(labels, (QStringList{"About you", "Habits", "Alpha", "Zeta"}));
}

TEST(MemoryBankTest, CanonicallyEquivalentKindsSortTogether)
{
    // "é" precomposed and decomposed compare equal for ordering (so input order decides between
    // them); each is still its own group. U+00E9 sorts after "z".
    const QString composed = QStringLiteral("caf\u00E9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    const QList<Group> groups = groupMemories({{"1", "x", decomposed, "user"}, {"2", "x", "cafz", "user"}, {"3", "x", composed, "user"}});
    // By raw code points the decomposed form would come before "cafz", since its fourth character
    // is a plain e. It comes after, so the comparison uses the composed form. The two equal kinds
    // stay in input order, decomposed first.
    EXPECT_EQ(kindsOf(groups), (QStringList{"cafz", decomposed, composed}));
}

TEST(MemoryBankTest, KindLabels)
{
    // A known kind has a fixed heading. Any other has each word capitalised and the rest lowered,
    // with its separators kept, so a tab stays a tab. "Project" takes this second path and does
    // not become "Projects".
    const struct {
        const char *kind;
        const char *label;
    } cases[] = {
        {"identity", "About you"}, {"project", "Projects"}, {"preference", "Preferences"}, {"interest", "Interests"},
        {"habit", "Habits"},       {"Project", "Project"},  {"work style", "Work Style"},  {"WORK\tSTYLE", "Work\tStyle"},
        {"", ""},                  {"mIxEd", "Mixed"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(memoryKindLabel(QString::fromUtf8(c.kind)), QString::fromUtf8(c.label)) << c.kind;
    }
}

TEST(MemoryBankTest, TextRuleCountsUtf16UnitsAfterTrimming)
{
    // The limit is 280 units after trimming. The emoji lies outside the basic plane and takes two:
    // 279 + 2 = 281 is too long, 278 + 2 = 280 just fits.
    const struct {
        QString text;
        bool valid;
    } cases[] = {
        {QString(280, QLatin1Char('a')), true},
        {QString(281, QLatin1Char('a')), false},
        {QStringLiteral("  \n ") + QString(280, QLatin1Char('a')) + QStringLiteral(" \n"), true},
        {QString(279, QLatin1Char('a')) + QStringLiteral("\U0001F600"), false},
        {QString(278, QLatin1Char('a')) + QStringLiteral("\U0001F600"), true},
        {QStringLiteral(" \n\t "), false},
        {QString(), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isValidMemoryText(c.text), c.valid) << c.text.size();
    }
}

TEST(MemoryBankTest, BankFullTextOnlyForItsOwnRefusal)
{
    // The parameter is generic so that each error is stored under its own type; a common base type
    // would slice it.
    const auto text = [](auto error) { return memoryErrorMessage(std::make_exception_ptr(error)); };
    EXPECT_EQ(text(APIError::http(409, QStringLiteral("bank_full"))),
              QStringLiteral("Your memory is full. Forget something first."));
    // Status 409 and the code bank_full are both needed. An error with only one of them, or
    // another type of exception with the same words, gives no text.
    EXPECT_EQ(text(APIError::http(409, QStringLiteral("conflict"))), std::nullopt);
    EXPECT_EQ(text(APIError::http(409)), std::nullopt);
    EXPECT_EQ(text(APIError::http(400, QStringLiteral("bank_full"))), std::nullopt);
    EXPECT_EQ(text(std::runtime_error("bank_full")), std::nullopt);
}

} // namespace
} // namespace quillary
