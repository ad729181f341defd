/*
 * Checks the rules that divide the library page's width between the list, the item and its chat,
 * and that decide which floating player is showing. The functions under test take plain numbers,
 * flags and small state structs, so no window or model is needed. Most tests walk a table of cases
 * and add the case name to a failure. Widths are tried on both sides of each limit, because an
 * error of one point is the likely mistake there.
 */
#include "library/LibraryFrameLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillary::test {
namespace {

// The list needs its own width plus 880 points once the chat is open: with 360 that makes 1240,
// and 1239 hides it. With the chat closed the width doesn't matter, and a collapsed list stays
// hidden even at 2000.
TEST(LibraryFrameLayout, ListPaneGivesWayToTheItemChatOnlyWhenTheRoomRunsOut)
{
    struct Case {
        const char *name;
        bool collapsed;
        bool chatOpen;
        double available;
        bool shown;
    };
    const std::vector<Case> cases{
        {"collapsed", true, false, 2000, false},
        {"chat closed on a narrow page", false, false, 500, true},
        {"chat open with exactly enough room", false, true, 360 + 880, true},
        {"chat open one point short", false, true, 360 + 879, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(libraryListShown(c.collapsed, c.chatOpen, c.available, 360), c.shown) << c.name;
    }
}

// The detail keeps 380 points and the divider 9, and the list gets what is left, up to its stored
// width. Beside the folders panel that is 675 - 9 - 380 = 286. In a room of 600 only 211 would be
// left, so the floor of 280 applies. That floor never raises a smaller stored width: 200 stays
// 200.
TEST(LibraryFrameLayout, TheListNarrowsToItsLeastWidthSoThatTheDetailKeepsItsRoom)
{
    struct Case {
        const char *name;
        double stored;
        double room;
        double shown;
    };
    // The smallest window leaves 916 points beside the rail; the folders panel takes 241 of them.
    const std::vector<Case> cases{
        {"room to spare", 360, 916, 360},
        {"widest, exactly enough room", 520, 520 + 9 + 380, 520},
        {"widest, a point short", 520, 520 + 9 + 379, 519},
        {"beside the folders panel", 360, 916 - 241, 916 - 241 - 9 - 380},
        {"widest beside the folders panel", 520, 916 - 241, 916 - 241 - 9 - 380},
        {"never under the least width", 520, 600, 280},
        {"a stored width under the least is kept", 200, 400, 200},
        {"never widened", 300, 2000, 300},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(libraryShownListWidth(c.stored, c.room, 9), c.shown) << c.name;
    }
}

// A drag adds its distance to the starting width and clamps the sum to 280..520, so 360 - 200 =
// 160 becomes 280 and 360 + 400 = 760 becomes 520.
TEST(LibraryFrameLayout, DragWidthAndCardBounds)
{
    EXPECT_EQ(libraryDraggedListWidth(360, 40), 400);
    EXPECT_EQ(libraryDraggedListWidth(360, -200), 280);
    EXPECT_EQ(libraryDraggedListWidth(360, 400), 520);
    EXPECT_EQ(libraryDraggedListWidth(600, 0), 520) << "a stored width out of bounds is clamped once dragged";

    const QRectF pane(300, 0, 900, 700);
    EXPECT_EQ(libraryCardBounds(pane, false), pane);
    // With the flag set, 381 points go from the right side (900 - 381 = 519) while the left edge,
    // top and height stay. A pane of 200 would come out negative, hence the floor of 0 below.
    EXPECT_EQ(libraryCardBounds(pane, true), QRectF(300, 0, 519, 700));
    EXPECT_EQ(libraryCardBounds(QRectF(300, 0, 200, 700), true).width(), 0) << "never below 0";
}

// A dismissal counts differently for the two video cards. The player's own card stays away only
// while the playing item is selected, but the embedded one stays away on other items too, as the
// fourth case shows with both results. The audio dock depends on the selection alone and ignores
// the inline flag.
TEST(LibraryFrameLayout, FloatingPlayersShowByTheirOwnRules)
{
    using Id = std::optional<QString>;
    struct Case {
        const char *name;
        Id mediaKind;
        Id selected;
        bool inlineVisible;
        bool miniDismissed;
        bool video;
        bool dock;
        bool embedded;
    };
    // The playing item is "m"; the embedded video belongs to "m" too.
    const std::vector<Case> cases{
        {"video, its page without the inline player", QString("video"), Id("m"), false, false, true, false, true},
        {"video, its page with the inline player", QString("video"), Id("m"), true, false, false, false, false},
        {"video dismissed on its page", QString("video"), Id("m"), false, true, false, false, false},
        {"video dismissed, another item selected: the card returns", QString("video"), Id("x"), false, true, true,
         false, false},
        {"audio, another item selected", QString("audio"), Id("x"), true, false, false, true, true},
        {"no kind counts as audio; nothing selected differs from m", std::nullopt, std::nullopt, true, false, false,
         true, true},
    };
    for (const Case &c : cases) {
        const LibraryPlaybackState player{true, c.mediaKind, QString("m"), c.inlineVisible, c.miniDismissed};
        EXPECT_EQ(libraryShowsVideoMini(player, c.selected), c.video) << c.name;
        EXPECT_EQ(libraryShowsAudioDock(player, c.selected), c.dock) << c.name;
        const LibraryEmbeddedVideoState embedded{QString("v"), QString("m"), true, c.inlineVisible, c.miniDismissed};
        EXPECT_EQ(libraryShowsEmbeddedVideoMini(embedded, c.selected), c.embedded) << c.name;
    }

    EXPECT_FALSE(libraryShowsAudioDock(LibraryPlaybackState{}, QString("x"))) << "no player, no dock";
    // Nothing is dismissed and another item is selected, which would let the card show, so the
    // false third field is what keeps it hidden.
    LibraryEmbeddedVideoState notStarted{QString("v"), QString("m"), false, false, false};
    EXPECT_FALSE(libraryShowsEmbeddedVideoMini(notStarted, QString("x")));
}

TEST(LibraryFrameLayout, DetailPaneContent)
{
    // Without an item the trashed flag has no effect.
    EXPECT_EQ(libraryDetailKind(false, true), LibraryDetailKind::empty);
    EXPECT_EQ(libraryDetailKind(true, true), LibraryDetailKind::trashedItem);
    EXPECT_EQ(libraryDetailKind(true, false), LibraryDetailKind::item);
    EXPECT_EQ(libraryEmptyDetailText(true).subtitle, "Deleted items live here for 30 days.");
    EXPECT_EQ(libraryEmptyDetailText(false).title, "Select an item");
}

} // namespace
} // namespace quillary::test
