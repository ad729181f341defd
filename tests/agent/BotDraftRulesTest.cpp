// The draft file name's harder titles, and the background task's line and count.
#include "agent/BotClient.h"
#include "agent/BotTaskLine.h"
#include "agent/BotViewActions.h"


#include <gtest/gtest.h>

namespace quillary {
namespace {

// Beyond the plain cases of the view rules' table: cuts by character, any white space.
TEST(BotDraftFileNameTest, TitlesBecomeOneSafeLineEndingInMd)
{
    // In the first row the colon and the space after it leave one space, and the slash becomes
    // another. A space at the end of the title is dropped before the ending is added. The limit is
    // 80 characters as read, so the row of 81 flags loses one flag and keeps 320 code units; a cut
    // at 80 code units would have left 20 flags.
    const struct {
        const char *name;
        QString title;
        QString file;
    } cases[] = {
        {"a plan's notes", QStringLiteral("Q3: plan/notes"), QStringLiteral("Q3 plan notes.md")},
        {"tabs and breaks", QStringLiteral("First line\nsecond\tline "), QStringLiteral("First line second line.md")},
        // Cut by character as a reader sees it: a flag is one character of four code units.
        {"80 flags", QString(QStringLiteral("\U0001F1EB\U0001F1F7")).repeated(81),
         QString(QStringLiteral("\U0001F1EB\U0001F1F7")).repeated(80) + QStringLiteral(".md")},
        {"no-break and ideographic spaces are white space", QStringLiteral("A\u00A0\u3000B"), QStringLiteral("A B.md")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(botactions::draftFileName(c.title), c.file);
    }
}

// The task place exists only when a task status is given, so a resume time passed without a status
// is dropped.
BotTurn botTaskTurn(std::optional<QString> status, std::optional<QString> taskStatus, std::optional<QString> resumeAt = std::nullopt)
{
    BotTurn turn;
    turn.status = std::move(status);
    if (taskStatus) {
        turn.task = BotTurn::TaskPlace{*taskStatus, std::move(resumeAt)};
    }
    return turn;
}

TEST(BotTaskLineTest, TheLineFollowsTheTaskStatus)
{
    // Locale and time zone are handed in rather than taken from the machine, so the expected clock
    // times hold wherever the test runs.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QTimeZone utc = QTimeZone::utc();
    // An hour east of UTC all year.
    const QTimeZone east(3600);
    // One instant serves several rows: 15:45 UTC reads 3:45 PM in English, 4:45 PM one hour east,
    // and 15:45 in German.
    const QString resume = QStringLiteral("2025-03-01T15:45:00.000Z");
    // The task status decides first. A queued or waiting task shows its own sentence, and the
    // phrase Thinking in the queued row is ignored; a running task, an unknown status or no task
    // at all shows the turn's phrase, or the general line if there is none. The locale changes
    // only the clock time, not the words. A resume time that is missing, unreadable or a bare date
    // takes its part of the sentence away with it, and the rest still reads whole.
    const struct {
        const char *name;
        BotTurn turn;
        QLocale locale;
        QTimeZone zone;
        QString line;
    } cases[] = {
        {"no task, no phrase", botTaskTurn(std::nullopt, std::nullopt), english, utc, QStringLiteral("Working in the background")},
        {"no task, a phrase", botTaskTurn(QStringLiteral("Filing notes"), std::nullopt), english, utc, QStringLiteral("Filing notes")},
        {"running", botTaskTurn(QStringLiteral("Reading 4 items"), QStringLiteral("running")), english, utc, QStringLiteral("Reading 4 items")},
        {"queued", botTaskTurn(QStringLiteral("Thinking"), QStringLiteral("queued")), english, utc,
         QStringLiteral("Queued. It starts when your other background task finishes.")},
        {"another case is another status", botTaskTurn(std::nullopt, QStringLiteral("Queued")), english, utc,
         QStringLiteral("Working in the background")},
        {"allowance with a time", botTaskTurn(std::nullopt, QStringLiteral("waiting_allowance"), resume), english, utc,
         QStringLiteral("Paused until your AI allowance renews at 3:45 PM. It picks up by itself.")},
        {"allowance, another zone", botTaskTurn(std::nullopt, QStringLiteral("waiting_allowance"), resume), english, east,
         QStringLiteral("Paused until your AI allowance renews at 4:45 PM. It picks up by itself.")},
        {"allowance, another locale", botTaskTurn(std::nullopt, QStringLiteral("waiting_allowance"), resume), german, utc,
         QStringLiteral("Paused until your AI allowance renews at 15:45. It picks up by itself.")},
        {"allowance, a time without fraction", botTaskTurn(std::nullopt, QStringLiteral("waiting_allowance"), QStringLiteral("2025-03-01T09:05:00Z")),
         english, utc, QStringLiteral("Paused until your AI allowance renews at 9:05 AM. It picks up by itself.")},
        {"allowance, a time that does not parse", botTaskTurn(std::nullopt, QStringLiteral("waiting_allowance"), QStringLiteral("soon")),
         english, utc, QStringLiteral("Paused until your AI allowance renews. It picks up by itself.")},
        {"allowance, a bare date", botTaskTurn(std::nullopt, QStringLiteral("waiting_allowance"), QStringLiteral("2025-03-01")), english, utc,
         QStringLiteral("Paused until your AI allowance renews. It picks up by itself.")},
        {"hourly limit with a time", botTaskTurn(std::nullopt, QStringLiteral("waiting_limit"), resume), english, utc,
         QStringLiteral("Waiting for the hourly limit on changes (until 3:45 PM). It picks up by itself.")},
        {"hourly limit without", botTaskTurn(std::nullopt, QStringLiteral("waiting_limit")), english, utc,
         QStringLiteral("Waiting for the hourly limit on changes. It picks up by itself.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Some locale data separates the day period with a narrow no-break space.
        EXPECT_EQ(botTaskLine(c.turn, c.locale, c.zone).replace(QChar(0x202F), QLatin1Char(' ')), c.line);
    }
}

TEST(BotTaskLineTest, TheCountAndTheBarShowOnlyWithATotal)
{
    // The count repeats the numbers as they came, without a thousands separator, while the share
    // for the bar is held between 0 and 1. So 12 of 10 reads as such but fills the bar exactly,
    // and -2 leaves it empty. A total of zero gives no count and a share of 0 instead of a
    // division by zero.
    const struct {
        qint64 done;
        qint64 total;
        std::optional<QString> count;
        double fraction;
    } cases[] = {
        {3, 10, QStringLiteral("3 of 10"), 0.3},
        {0, 0, std::nullopt, 0.0},
        {10, 10, QStringLiteral("10 of 10"), 1.0},
        {12, 10, QStringLiteral("12 of 10"), 1.0},
        {-2, 10, QStringLiteral("-2 of 10"), 0.0},
        {1500, 2000, QStringLiteral("1500 of 2000"), 0.75},
    };
    for (const auto &c : cases) {
        // Four rows share the total 10, so the trace alone does not tell them apart; the printed
        // values do.
        SCOPED_TRACE(c.total);
        BotTurn turn;
        turn.progress = BotTurn::Progress{c.done, c.total, QStringLiteral("Filing")};
        // The count takes the whole turn and copes with missing progress, whereas the share takes
        // the progress itself, so a caller has to check that there is one.
        EXPECT_EQ(botTaskCount(turn), c.count);
        EXPECT_DOUBLE_EQ(botTaskFraction(*turn.progress), c.fraction);
    }
    // A turn without progress gives the same answer as a total of zero.
    EXPECT_EQ(botTaskCount(BotTurn{}), std::nullopt);
}

} // namespace
} // namespace quillary
