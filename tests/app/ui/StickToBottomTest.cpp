/*
 * Checks a scroll view that keeps its end in sight while rows arrive, in two layers. The policy
 * tests hand observe() a probe from before and after a change and compare the resulting flags and
 * its answer on whether to scroll. The view tests then work on a real view with ten rows, moving
 * its scroll bar, size and scroll phase and reading back the policy, the bar and the jump button.
 * A new row changes the bar's range only once layout has run, so these tests wait for that before
 * judging positions.
 */
#include "app/ui/StickToBottomScrollView.h"

#include "support/TestSupport.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quillary {
namespace {

StickToBottomProbe probe(double offset, double content, double container = 300, double inset = 0)
{
    return StickToBottomProbe{offset, content, container, inset};
}

// The values are following and then hasUnseen. Following together with unseen content has no
// constant, because entering the following state clears the unseen flag.
constexpr StickToBottomPolicy following{true, false};
constexpr StickToBottomPolicy reading{false, false};
constexpr StickToBottomPolicy readingUnseen{false, true};

// The cases pin the limits from both sides. The distance to the end is content - container -
// offset: at offset 680, growth to 1020 leaves 40 and follows, while 1021 leaves 41 and counts as
// unseen. Content shorter than the container has its end at offset 0, so -41 is too far away to
// follow.
TEST(StickToBottomPolicyTest, ObserveDecidesFollowingUnseenAndScrolling)
{
    struct Case {
        const char *name;
        StickToBottomPolicy before;
        StickToBottomProbe old;
        // Unseen content is judged by what lies below the visible area. Going from offset 400 of
        // 1000 to 500 of 1100 leaves 300 below both times, so nothing is unseen; 500 of 1101
        // leaves 301 and sets the flag.
        StickToBottomProbe now;
        // While this is true no scroll is asked for, even if the policy goes on following.
        bool interacting;
        StickToBottomPolicy after;
        bool scroll;
    };
    // With content 1000 and a 300 visible area the end offset is 700.
    const std::vector<Case> cases = {
        {"short content at offset 0 is at its end", reading, probe(0, 100), probe(0, 150), false, following, false},
        {"short content pulled down past 40 does not follow", reading, probe(0, 100), probe(-41, 100), false, reading, false},
        {"growth of 0.5 never marks unseen", reading, probe(400, 1000), probe(400, 1000.5), false, reading, false},
        {"growth of 0.5 never scrolls", following, probe(700, 1000), probe(700, 1000.5), false, following, false},
        {"scrolling up by exactly 1 keeps following", following, probe(700, 1000), probe(699, 1000), false, following, false},
        {"scrolling up by 1.5 stops following", following, probe(700, 1000), probe(698.5, 1000), false, StickToBottomPolicy{false, false}, false},
        {"a drag upward stops following at once", following, probe(700, 1000), probe(600, 1000), true, reading, false},
        {"content arriving while following scrolls", following, probe(700, 1000), probe(700, 1100), false, following, true},
        {"content arriving while interacting never scrolls", following, probe(700, 1000), probe(700, 1100), true, following, false},
        {"20 above the end, growth of 20 pulls back", reading, probe(680, 1000), probe(680, 1020), false, following, true},
        {"20 above the end, growth of 21 shows the button", reading, probe(680, 1000), probe(680, 1021), false, readingUnseen, false},
        {"300 up, arriving content shows the button", reading, probe(400, 1000), probe(400, 1100), false, readingUnseen, false},
        {"back to 39 above the end resumes following", readingUnseen, probe(400, 1100), probe(761, 1100), false, following, false},
        {"41 above the end keeps reading", readingUnseen, probe(400, 1100), probe(759, 1100), false, readingUnseen, false},
        {"further growth keeps the button", readingUnseen, probe(400, 1100), probe(400, 1300), false, readingUnseen, false},
        {"rows above grown with the place kept are not unseen", reading, probe(400, 1000), probe(500, 1100), false, reading, false},
        {"growth above and below counts what is below", reading, probe(400, 1000), probe(500, 1101), false, readingUnseen, false},
        {"scrolling up keeps the button", readingUnseen, probe(400, 1100), probe(300, 1100), false, readingUnseen, false},
        {"a resize while following scrolls", following, probe(700, 1000), probe(700, 1000, 250), false, following, true},
        {"a bottom inset change counts as a resize", following, probe(700, 1000), probe(700, 1000, 300, 20), false, following, true},
        {"a resize while reading does not follow", reading, probe(400, 1000), probe(400, 1000, 250), false, reading, false},
        {"a resize that shifts the offset up is not a user scroll", following, probe(700, 1000), probe(650, 1000, 350), false, following, false},
        {"shrinking content is not a user scroll", following, probe(700, 1000), probe(600, 900), false, following, false},
        {"the rebound of an overscroll keeps following", following, probe(720, 1000), probe(700, 1000), false, following, false},
        {"an overscroll of 0.5 still counts as the end", following, probe(700.5, 1000), probe(699, 1000), false, reading, false},
    };
    for (const Case &c : cases) {
        // observe() changes the policy it is called on, so each case works on a copy.
        StickToBottomPolicy policy = c.before;
        const bool scroll = policy.observe(c.old, c.now, c.interacting);
        EXPECT_EQ(policy.following, c.after.following) << c.name;
        EXPECT_EQ(policy.hasUnseen, c.after.hasUnseen) << c.name;
        EXPECT_EQ(scroll, c.scroll) << c.name;
    }
}

TEST(StickToBottomPolicyTest, JumpButtonShowsOnlyWhileReadingWithUnseenContent)
{
    EXPECT_FALSE(following.showsJumpButton());
    EXPECT_FALSE(reading.showsJumpButton());
    EXPECT_TRUE(readingUnseen.showsJumpButton());
    // The constants cannot be changed, so the jump is made on a copy.
    StickToBottomPolicy policy = readingUnseen;
    policy.jumpToLatest();
    EXPECT_EQ(policy, following);
    // Every way into following clears the unseen flag.
    StickToBottomPolicy back = readingUnseen;
    // Offset 700 is the end for content 1000 in a container of 300, so the position alone brings
    // following back, without a jump.
    back.observe(probe(400, 1000), probe(700, 1000), false);
    EXPECT_EQ(back, following);
}

// Returns a label without a parent, which the tests pass straight to addRow(). The fixed height
// makes each row's share of the content predictable.
QLabel *row(int height)
{
    auto *label = new QLabel(QStringLiteral("row"));
    label->setFixedHeight(height);
    return label;
}

class StickToBottomViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scrolls then land at once, so a test can check the bar right after an action. The
        // animation test turns motion back on.
        view.setReduceMotion(true);
        view.resize(400, 300);
        // Ten rows of 100 pixels are over three times the 300 pixel height, which leaves room to
        // scroll far beyond the 40 pixel follow limit.
        for (int i = 0; i < 10; ++i) {
            view.addRow(row(100));
        }
        view.show();
        // Before layout the bar's value and maximum can both be 0, and atEnd() would hold without
        // meaning anything, so a real range is required too.
        ASSERT_TRUE(test::waitUntil([&] { return atEnd() && bar()->maximum() > 0; }));
    }

    QScrollBar *bar() const { return view.verticalScrollBar(); }
    bool atEnd() const { return bar()->value() == bar()->maximum(); }

    StickToBottomScrollView view;
};

TEST_F(StickToBottomViewTest, OpensAtTheEndAndFollowsNewRows)
{
    EXPECT_TRUE(view.policy().following);
    EXPECT_EQ(view.endMarker()->objectName(), QStringLiteral("stick-to-bottom-end"));
    EXPECT_EQ(view.endMarker()->height(), 1);
    const int before = bar()->maximum();
    view.addRow(row(100));
    // Waits for the range to grow first: until then atEnd() could still be true for the old end.
    ASSERT_TRUE(test::waitUntil([&] { return bar()->maximum() > before; }));
    EXPECT_TRUE(test::waitUntil([&] { return atEnd(); }));
    EXPECT_FALSE(view.jumpButton()->isVisible());
}

TEST_F(StickToBottomViewTest, ScrolledUpShowsTheButtonAndTheButtonJumps)
{
    // 300 pixels up is well past the limit of 40, so following stops. The button stays hidden
    // because nothing new has arrived yet.
    bar()->setValue(bar()->maximum() - 300);
    EXPECT_FALSE(view.policy().following);
    EXPECT_FALSE(view.jumpButton()->isVisible());

    const int before = bar()->maximum();
    const int readingAt = bar()->value();
    view.addRow(row(100));
    ASSERT_TRUE(test::waitUntil([&] { return bar()->maximum() > before; }));
    // The end has moved further down, but the reader's place must not move with it.
    EXPECT_EQ(bar()->value(), readingAt);
    EXPECT_TRUE(view.policy().showsJumpButton());
    EXPECT_TRUE(view.jumpButton()->isVisible());
    EXPECT_EQ(view.jumpButton()->toolTip(), QStringLiteral("Scroll to the newest text and keep following it."));
    EXPECT_EQ(view.jumpButton()->text(), QStringLiteral("Jump to latest"));
    // Centred at the bottom edge, 2 pixels above it.
    const QRect button = view.jumpButton()->geometry();
    // QRect::bottom() is the last row inside, so adding 1 gives the true edge on both sides. With
    // a viewport 300 high at y 0, the button's bottom() is 297.
    EXPECT_EQ(button.bottom() + 1, view.viewport()->geometry().bottom() + 1 - 2);
    // Halving an odd width difference can shift the centre by a pixel.
    EXPECT_NEAR(button.center().x(), view.viewport()->geometry().center().x(), 1);

    // A click near the corner, to show that more than the text reacts.
    QTest::mouseClick(view.jumpButton(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(view.policy().following);
    EXPECT_FALSE(view.policy().hasUnseen);
    // No wait is needed, because reduced motion makes the jump immediate.
    EXPECT_TRUE(atEnd());
    EXPECT_FALSE(view.jumpButton()->isVisible());
}

TEST_F(StickToBottomViewTest, ScrollingBackNearTheEndResumesWithoutAClick)
{
    bar()->setValue(bar()->maximum() - 300);
    view.addRow(row(100));
    ASSERT_TRUE(test::waitUntil([&] { return view.policy().showsJumpButton(); }));
    // The maximum already includes the new row, so this is 39 from the new end and just inside the
    // limit.
    bar()->setValue(bar()->maximum() - 39);
    EXPECT_TRUE(view.policy().following);
    EXPECT_FALSE(view.jumpButton()->isVisible());
}

TEST_F(StickToBottomViewTest, ContentDuringAnInteractionWaitsForItsEnd)
{
    view.setScrollPhase(StickToBottomScrollView::ScrollPhase::interacting);
    const int before = bar()->maximum();
    const int value = bar()->value();
    view.addRow(row(100));
    ASSERT_TRUE(test::waitUntil([&] { return bar()->maximum() > before; }));
    // The range has grown but the scroll is held back. Following stays on, and that is what lets
    // the scroll be made up later.
    EXPECT_EQ(bar()->value(), value);
    EXPECT_TRUE(view.policy().following);
    // Going idle performs the held-back scroll within this call, so the end is checked without
    // waiting.
    view.setScrollPhase(StickToBottomScrollView::ScrollPhase::idle);
    EXPECT_TRUE(atEnd());
}

TEST_F(StickToBottomViewTest, ResizeWhileFollowingKeepsTheEnd)
{
    // Taking 100 pixels off the height moves the end offset 100 further down, so keeping the old
    // value would fall short of it.
    view.resize(400, 200);
    EXPECT_TRUE(test::waitUntil([&] { return atEnd(); }));
    EXPECT_TRUE(view.policy().following);
}

TEST_F(StickToBottomViewTest, AnimatedScrollReachesTheEnd)
{
    view.setReduceMotion(false);
    bar()->setValue(bar()->maximum() - 300);
    view.addRow(row(100));
    ASSERT_TRUE(test::waitUntil([&] { return view.policy().showsJumpButton(); }));
    view.jumpButton()->click();
    // Still short of the end right after the click, which tells an animated scroll from a jump.
    EXPECT_FALSE(atEnd());
    EXPECT_TRUE(test::waitUntil([&] { return atEnd(); }, 2000));
    // The button has a wait of its own, so it need not vanish at the very moment the scroll
    // arrives.
    EXPECT_TRUE(test::waitUntil([&] { return !view.jumpButton()->isVisible(); }, 2000));
}

} // namespace
} // namespace quillary
