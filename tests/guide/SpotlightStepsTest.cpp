/*
 * Pins down the tour's step tables and the functions that work on them. A catalog is chosen by
 * surface and flow, visibleSteps reduces it to what can be shown now, and remapIndex carries the
 * current position over when that reduced list changes. The order of the catalog decides what
 * counts as later, so the tests fix the tables first and then use them as input. Names and the
 * derived note ID are checked against literal values, since a silent change there would break
 * matching.
 */
#include "app/model/SpotlightSteps.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quillary;

namespace {

QStringList idsOf(const QList<SpotlightStep> &steps)
{
    QStringList ids;
    for (const SpotlightStep &step : steps) {
        ids << step.id;
    }
    return ids;
}

// Builds a list in the order of the given IDs. Each ID must exist in the catalog, because the
// position found is used as an index without a check.
QList<SpotlightStep> stepsWithIds(const QList<SpotlightStep> &all, const QStringList &ids)
{
    QList<SpotlightStep> steps;
    for (const QString &id : ids) {
        steps << all[spotlightPosition(id, all)];
    }
    return steps;
}

} // namespace

TEST(SpotlightSteps, TheTwoTablesInOrderWithTheirPagesTargetsAndSides)
{
    // The lists in a row run in parallel: entry i of the IDs, pages and sides describes the same
    // step. A new step therefore needs an entry in all three.
    const struct {
        SpotlightFlow flow;
        QStringList ids;
        QList<SpotlightPage> pages;
        QList<bool> sides;
    } tables[] = {
        {SpotlightFlow::welcomeNote,
         {"save", "record", "new-note", "item-title", "item-body", "item-tabs", "item-add", "item-chat", "library-list",
          "folders", "chat", "map"},
         {SpotlightPage::home, SpotlightPage::home, SpotlightPage::home, SpotlightPage::note, SpotlightPage::note,
          SpotlightPage::note, SpotlightPage::note, SpotlightPage::note, SpotlightPage::library, SpotlightPage::library,
          SpotlightPage::library, SpotlightPage::library},
         {false, false, false, false, false, false, false, false, true, false, true, true}},
        {SpotlightFlow::fallback,
         {"save", "record", "new-note", "library", "chat", "map"},
         {SpotlightPage::home, SpotlightPage::home, SpotlightPage::home, SpotlightPage::home, SpotlightPage::home,
          SpotlightPage::home},
         {false, false, false, true, true, true}},
    };
    for (const auto &table : tables) {
        const QList<SpotlightStep> steps = SpotlightStep::catalog(SpotlightSurface::mac, table.flow);
        EXPECT_EQ(idsOf(steps), table.ids);
        // The loop below reads the expected pages by index, so a difference in length has to stop
        // the test here.
        ASSERT_EQ(steps.size(), table.pages.size());
        for (int i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(steps[i].id.toStdString());
            EXPECT_EQ(steps[i].page, table.pages[i]);
            EXPECT_EQ(steps[i].side, table.sides[i]);
            // The note's body is the one step with a height limit, since a long text would
            // otherwise make the hole fill the window.
            EXPECT_EQ(steps[i].maxHeight, steps[i].id == QLatin1String("item-body") ? std::optional<double>(200)
                                                                                     : std::nullopt);
        }
    }
    const QList<SpotlightStep> fallback = SpotlightStep::catalog(SpotlightSurface::mac, SpotlightFlow::fallback);
    // The order of targets is a preference: the welcome note is pointed at when it is on screen,
    // and the library entry stands in when it is not.
    EXPECT_EQ(fallback[3].targets, (QList<SpotlightTarget>{SpotlightTarget::welcomeNote, SpotlightTarget::library}));
    EXPECT_EQ(fallback[3].body, QStringLiteral("Everything you save lives here. Open an item to read its summary, add "
                                               "tabs and chat with it."));
    EXPECT_EQ(fallback[4].body,
              QStringLiteral("Ask across everything you've saved. Turn on Web when you want more."));
    const QList<SpotlightStep> note = SpotlightStep::catalog(SpotlightSurface::mac, SpotlightFlow::welcomeNote);
    // Index 8 is "library-list". Its second target keeps the step usable when the list itself is
    // not on screen.
    EXPECT_EQ(note[8].targets, (QList<SpotlightTarget>{SpotlightTarget::libraryList, SpotlightTarget::library}));
    EXPECT_EQ(note[3].title, QStringLiteral("Your welcome note"));
}

TEST(SpotlightSteps, TheSaveTextFollowsTheSurface)
{
    // Flow and step are the same in both checks, so the surface alone accounts for the different
    // text.
    EXPECT_EQ(SpotlightStep::catalog(SpotlightSurface::mac, SpotlightFlow::fallback)[0].body,
              QStringLiteral("Paste a link, upload a file, or bulk import several at once. Quillary makes an adaptive "
                             "summary of each."));
    EXPECT_EQ(SpotlightStep::catalog(SpotlightSurface::ios, SpotlightFlow::fallback)[0].body,
              QStringLiteral("Paste a link or upload a file. Quillary makes an adaptive summary of each."));
}

TEST(SpotlightSteps, RawValuesConvertBackOnlyByExactMatch)
{
    // The round trip catches two targets that share a raw name, as well as a name that is missing
    // in one direction.
    for (const SpotlightTarget target : allSpotlightTargets()) {
        EXPECT_EQ(spotlightTargetFromRaw(rawValue(target)), target);
    }
    // The loop above cannot notice a target missing from the list itself; the fixed count does,
    // and has to change together with the list.
    EXPECT_EQ(allSpotlightTargets().size(), 14);
    EXPECT_EQ(spotlightTargetFromRaw(QStringLiteral("saveBar")), SpotlightTarget::saveBar);
    EXPECT_EQ(spotlightTargetFromRaw(QStringLiteral("SaveBar")), std::nullopt);
    EXPECT_EQ(spotlightPageFromRaw(QStringLiteral("note")), SpotlightPage::note);
    EXPECT_EQ(spotlightPageFromRaw(QStringLiteral("Note")), std::nullopt);
    EXPECT_EQ(spotlightSurfaceFromRaw(QStringLiteral("mac")), SpotlightSurface::mac);
    EXPECT_EQ(spotlightSurfaceFromRaw(QStringLiteral("linux")), std::nullopt);
}

TEST(SpotlightSteps, TheWelcomeNoteIdIsAVersionFiveLayoutOfTheLowerCasedId)
{
    const QString id = welcomeNoteID(QStringLiteral("User-42"));
    // The ID is lower-cased before hashing, so the same account gives the same note however its ID
    // is written.
    EXPECT_EQ(id, welcomeNoteID(QStringLiteral("user-42")));
    EXPECT_NE(id, welcomeNoteID(QStringLiteral("user-43")));
    // The pattern fixes the version digit at 5 and the first digit of the fourth group at 8, 9, a
    // or b, the layout of a version 5 UUID; the digits are in lower case.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch())
        << id.toStdString();
    // Worked out independently from SHA-256 of "quillary:welcome-note:abc:note".
    EXPECT_EQ(welcomeNoteID(QStringLiteral("abc")), QStringLiteral("bb8a446d-64a7-5e65-822f-969bfcc5d21c"))
        << welcomeNoteID(QStringLiteral("abc")).toStdString();
}

TEST(SpotlightSteps, VisibleStepsKeepThisPagesShownStepsAndOtherPagesListedOnes)
{
    using T = SpotlightTarget;
    const QList<SpotlightStep> all = SpotlightStep::catalog(SpotlightSurface::mac, SpotlightFlow::welcomeNote);
    // Two rules decide. A step of the current page is kept when one of its targets is present,
    // whether or not it was listed before; a step of another page is kept when it was listed,
    // because its targets cannot be seen from here. With "save" listed and the library page
    // showing just T::library, "save" stays, "library-list" joins through its second target, and
    // "folders", "chat" and "map" stay out.
    const struct {
        const char *name;
        QStringList current;
        SpotlightPage page;
        QSet<SpotlightTarget> present;
        QStringList expected;
    } cases[] = {
        {"home with record hidden", idsOf(all), SpotlightPage::home, {T::saveBar, T::newNote},
         {"save", "new-note", "item-title", "item-body", "item-tabs", "item-add", "item-chat", "library-list",
          "folders", "chat", "map"}},
        {"note page without tabs", idsOf(all), SpotlightPage::note, {T::itemTitle, T::itemBody, T::itemAdd, T::itemChat},
         {"save", "record", "new-note", "item-title", "item-body", "item-add", "item-chat", "library-list", "folders",
          "chat", "map"}},
        {"a step of another page no longer listed stays out", {"save", "chat", "map"}, SpotlightPage::home,
         {T::saveBar}, {"save", "chat", "map"}},
        {"library list found through its second target", {"save"}, SpotlightPage::library, {T::library},
         {"save", "library-list"}},
        {"nothing on screen", {}, SpotlightPage::home, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the IDs as lists checks the order too: the result follows the catalog.
        EXPECT_EQ(idsOf(visibleSteps(all, stepsWithIds(all, c.current), c.page, c.present)), c.expected);
    }
}

TEST(SpotlightSteps, RemapIndexFindsTheSameStepOrTheNextLaterOne)
{
    const QList<SpotlightStep> all = SpotlightStep::catalog(SpotlightSurface::mac, SpotlightFlow::fallback);
    // A step that was removed is replaced by the next one in catalog order that is still listed:
    // "record" at index 1 gives way to "new-note", again at 1. Without a later step the result is
    // -1. An index outside the old list names no step, so it is clamped to the new list instead: 5
    // becomes 1, the last of two entries, and -3 becomes 0. An empty new list gives -1 in any
    // case.
    const struct {
        const char *name;
        QStringList old;
        int index;
        QStringList updated;
        int expected;
    } cases[] = {
        {"kept step moves with the list", {"save", "record", "new-note"}, 2, {"record", "new-note"}, 1},
        {"removed step gives the next later one", {"save", "record", "new-note", "chat"}, 1, {"save", "new-note", "chat"}, 1},
        {"nothing later", {"save", "map"}, 1, {"save"}, -1},
        {"empty new list", {"save"}, 0, {}, -1},
        {"index past the old list is clamped", {"save"}, 5, {"save", "record"}, 1},
        {"negative index counts as zero", {"save"}, -3, {"save", "record"}, 0},
        {"out of range with an empty new list", {}, 0, {}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remapIndex(all, stepsWithIds(all, c.old), c.index, stepsWithIds(all, c.updated)), c.expected);
    }
}
