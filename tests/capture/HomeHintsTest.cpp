/*
 * Checks three small pieces of text: the greeting line, the hint about remaining transcription
 * minutes and the typing placeholder. The greeting and the minutes hint are computed from the
 * arguments alone, so their tables pass in a fixed date. The placeholder reads a clock instead,
 * and its test moves a manual clock by exact milliseconds, carrying one timeline from the first
 * assertion to the last.
 */
#include "capture/MinutesHint.h"
#include "capture/TypingPlaceholder.h"

#include "app/model/GreetingLine.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

TEST(HomeGreetingTest, FirstNameAndLine)
{
    struct Row {
        std::optional<QString> name;
        QDateTime when;
        const char *line;
    };
    const QDateTime tuesday(QDate(2026, 4, 14), QTime(9, 30));
    // A missing, empty or blank name gives the line without a name. Otherwise the name is trimmed
    // and cut at the first space, so "  Ada Lovelace" becomes "Ada". The last row shows that a
    // holiday replaces the everyday line, even at 23:00.
    const Row rows[] = {
        {std::nullopt, tuesday, "Welcome back."},
        {QString(), tuesday, "Welcome back."},
        {QStringLiteral("   "), tuesday, "Welcome back."},
        {QStringLiteral("  Ada Lovelace"), tuesday, "Fresh start, Ada."},
        {QStringLiteral("Ada"), QDateTime(QDate(2026, 12, 25), QTime(23, 0)), "Merry Christmas, Ada."},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(greetingPrefix(greetingFirstName(row.name), row.when), QString::fromUtf8(row.line));
    }
}

TEST(HomeMinutesHintTest, ShownBelowThirtyUntilTheReset)
{
    const QDateTime now(QDate(2026, 4, 14), QTime(9, 30), Qt::UTC);
    using W = TranscriptionMinutes::Window;
    struct Row {
        std::optional<TranscriptionMinutes> minutes;
        std::optional<QString> hint;
    };
    // The limit is exclusive: 29 minutes show a hint and 30 do not. A reset an hour before now, or
    // exactly at now, hides the hint because the count is out of date. A reset that can't be
    // parsed is treated like an absent one, so the hint stays.
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {TranscriptionMinutes{29, 60, std::nullopt, W::month}, QStringLiteral("29 min left this month")},
        {TranscriptionMinutes{30, 60, std::nullopt, W::month}, std::nullopt},
        {TranscriptionMinutes{5, 60, QStringLiteral("2026-04-14T08:30:00Z"), W::month}, std::nullopt},
        {TranscriptionMinutes{5, 60, QStringLiteral("2026-04-14T09:30:00.000Z"), W::month}, std::nullopt},
        {TranscriptionMinutes{5, 60, QStringLiteral("next week"), W::month}, QStringLiteral("5 min left this month")},
        {TranscriptionMinutes{5, 60, QStringLiteral("2026-04-20T00:00:00Z"), W::week}, QStringLiteral("5 min left this week")},
        {TranscriptionMinutes{0, 60, std::nullopt, W::week}, QStringLiteral("0 min left this week")},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(minutesHint(row.minutes, now), row.hint);
    }
}

TEST(TypingPlaceholderTest, TypesHoldsClearsAndCycles)
{
    ManualClock clock;
    TypingPlaceholder placeholder(clock);
    const QStringList &examples = TypingPlaceholder::examples();
    EXPECT_EQ(placeholder.text(), examples[0].left(1));
    clock.advance(100);
    // The first character shows at 0 ms, so four characters at 100 ms mean that three steps have
    // passed.
    EXPECT_EQ(placeholder.text(), examples[0].left(4));
    // The ellipsis arrives in one step, as the hint's last character.
    const qint64 typing = (examples[0].size() - 1) * TypingPlaceholder::kCharacterMs;
    clock.advance(typing - 100 - 1);
    EXPECT_EQ(placeholder.text(), examples[0].chopped(1));
    clock.advance(1);
    EXPECT_EQ(placeholder.text(), examples[0]);
    // The last character gets its own step before the hold begins, so the full hint stays for
    // kCharacterMs plus kHoldMs.
    clock.advance(TypingPlaceholder::kCharacterMs + TypingPlaceholder::kHoldMs - 1);
    EXPECT_EQ(placeholder.text(), examples[0]);
    clock.advance(1);
    EXPECT_EQ(placeholder.text(), QString());
    clock.advance(TypingPlaceholder::kGapMs - 1);
    EXPECT_EQ(placeholder.text(), QString());
    clock.advance(1);
    EXPECT_EQ(placeholder.text(), examples[1].left(1));

    // After the last hint the first comes again.
    for (int i = 1; i < 4; ++i) {
        // The loop starts at the moment the second hint shows its first character, so three whole
        // cycles end exactly where the first hint starts again. This counts on four examples.
        clock.advance(examples[i].size() * TypingPlaceholder::kCharacterMs + TypingPlaceholder::kHoldMs
                      + TypingPlaceholder::kGapMs);
    }
    EXPECT_EQ(placeholder.text(), examples[0].left(1));
}

} // namespace
} // namespace quillary
