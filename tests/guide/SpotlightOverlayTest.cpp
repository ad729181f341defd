/*
 * Runs the guided tour over a real shell window and checks what the user would see and what the
 * model does underneath. The shared tour controller gets a hand-driven clock and a fixed quiet
 * answer, so a test decides when the tour may start. The path to a visible step is the same
 * throughout: wait until the controller is ready and the save bar is on screen, pass two checks on
 * the clock, then poll the overlay until it displays a step. From there clicks and keys drive the
 * controller, and the overlay, the rectangles reported by the shell and grabbed pixels are
 * compared with the placement rules.
 */
#include "../window/shell/ShellFixture.h"

#include "GuideShots.h"

#include "app/model/WindowCommands.h"
#include "app/ui/Theme.h"
#include "guide/SpotlightOverlay.h"
#include "guide/SpotlightPlacement.h"
#include "import/ImportSheet.h"
#include "platform/Clock.h"
#include "window/Rail.h"
#include "window/SettingsModal.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace quillary;
using namespace quillary::test;

namespace {

// The signed-in window with the tour's clock in our hands and a window that counts as idle.
class SpotlightOverlayTest : public ShellTest {
protected:
    // The controller is shared between tests, so each test hands it its own clock, and does so
    // before a window exists that could start the tour.
    void SetUp() override
    {
        ShellTest::SetUp();
        SpotlightGuideController::shared().clock = &clock;
    }
    void TearDown() override
    {
        // Stop the tour and deliver the events still queued before the base class tears down, so
        // that nothing of the tour is left to run during that.
        SpotlightGuideController::shared().stop();
        QCoreApplication::processEvents();
        ShellTest::TearDown();
    }

    // Signs in before the window is built. The fixed size matters to the pixel checks, which use
    // window coordinates such as (700, 880).
    SpotlightOverlay &showSignedInWindow()
    {
        signInModel();
        Shell &view = makeShell();
        view.resize(1440, 900);
        view.show();
        // A constant answer makes the start depend on the test's clock and not on the state of the
        // machine that runs the tests.
        SpotlightGuideController::shared().systemQuiet = [] { return true; };
        return *view.spotlightOverlay();
    }
    // Two quiet checks a second apart.
    void passTwoChecks()
    {
        // Events run after each advance, so the controller can act on the first second before the
        // next one passes; together the two rounds move the clock by 2000.
        for (int i = 0; i < 2; ++i) {
            clock.advance(1000);
            QCoreApplication::processEvents();
        }
    }
    // A target that the shell does not report comes back as an empty rectangle, so a caller has to
    // test for that before computing with it.
    QRect placeOf(SpotlightTarget target) const { return shell->spotlightRects().value(target); }

    ManualClock clock;
};

// The point is rounded to the nearest image pixel. Callers pass window coordinates, which equal
// image pixels at a device pixel ratio of 1.
QColor pixel(const QImage &image, QPointF at)
{
    return image.pixelColor(at.toPoint());
}

} // namespace

TEST_F(SpotlightOverlayTest, ANewAccountIsShownTheTourOverTheRealWindowAndCanFinishIt)
{
    SpotlightOverlay &overlay = showSignedInWindow();
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    // The service says the tour is pending for this account; the home page's targets show.
    ASSERT_TRUE(waitUntil([&] { return guide.waitingToStart() && guide.presentTargets().contains(SpotlightTarget::saveBar); }));
    // Being ready to start is not enough to show anything. This has to be checked before the clock
    // moves, since the two checks that follow bring up the first step.
    EXPECT_EQ(overlay.display(), SpotlightOverlay::Display::nothing);
    EXPECT_FALSE(overlay.isVisible());
    passTwoChecks();
    ASSERT_TRUE(waitUntil([&] { return overlay.display() == SpotlightOverlay::Display::step; }));

    // No welcome note is added in this test, so the six-step fallback flow is expected. The two
    // lists run in parallel: titles[i] belongs to targets[i].
    const QStringList titles{"Save", "Record", "New note", "Library", "Quillary Chat", "Map"};
    const SpotlightTarget targets[] = {SpotlightTarget::saveBar, SpotlightTarget::record, SpotlightTarget::newNote,
                                       SpotlightTarget::library, SpotlightTarget::chat, SpotlightTarget::map};
    const QSizeF viewport(overlay.size());
    EXPECT_EQ(overlay.geometry(), shell->rect()) << "the overlay lies over the whole content, the rail included";
    for (int i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i].toStdString());
        QCoreApplication::processEvents();
        // The counter starts at one while the index starts at zero: i = 0 reads "1 of 6" and i = 5
        // reads "6 of 6".
        EXPECT_EQ(overlay.counterLabel()->text(), QStringLiteral("%1 of 6").arg(i + 1));
        EXPECT_EQ(overlay.titleLabel()->text(), titles[i]);
        EXPECT_EQ(overlay.backButton()->isVisible(), i > 0);
        const bool last = i == titles.size() - 1;
        EXPECT_EQ(overlay.nextButton()->text(), last ? QStringLiteral("Done") : QStringLiteral("Next"));
        EXPECT_EQ(overlay.closingLabel()->isVisible(), last);

        // The hole is the target grown by 6; the card sits where the rules put it.
        const QRectF target(placeOf(targets[i]));
        // The hole and the card are both computed from this rectangle, so an unreported target
        // ends the test here.
        ASSERT_FALSE(target.isEmpty());
        // The hole travels to its next target, so its final place is awaited; the pixel samples
        // below are meaningless while it is still moving.
        ASSERT_TRUE(waitUntil([&] { return overlay.highlight() == spotlight::highlightRect(target, viewport); }));
        const QRectF card = overlay.cardGeometry();
        EXPECT_EQ(card.width(), 360);
        // Placed on whole pixels.
        EXPECT_LE((card.topLeft() - spotlight::cardOrigin(target, card.size(), viewport, guide.currentStep()->side))
                      .manhattanLength(),
                  1.0);

        // Dimmed outside, clear inside the hole, the ring on its edge.
        const QImage image = shell->grab().toImage();
        guideShot(*shell, QStringLiteral("tour-step-%1").arg(i + 1).toLatin1().constData());
        const QRectF hole = *overlay.highlight();
        // The dimmed sample has to miss the card and the hole. It is normally 20 left of the card
        // and 4 below its bottom edge; a card starting at 40 or less leaves too little room there,
        // so a fixed point near the bottom of the 900 high window is used.
        const QPointF outside = card.left() > 40 ? QPointF(card.left() - 20, card.bottom() + 4) : QPointF(700, 880);
        EXPECT_LT(pixel(image, outside).lightness(), 40);
        EXPECT_EQ(pixel(image, QPointF(hole.center().x(), hole.top() + 1)), Theme::accent);
        // The sample is 4 above the hole's bottom edge. With a margin of 6 around the target, that
        // is 2 below the target itself, where the bare page shows.
        if (i < 3) {
            EXPECT_EQ(pixel(image, hole.center() + QPointF(0, hole.height() / 2 - 4)), Theme::canvas)
                << "the page shows through the hole undimmed";
        }
        // The card's face.
        EXPECT_EQ(pixel(image, card.topLeft() + QPointF(card.width() / 2, 10)), Theme::surface);

        // The second step has a neighbour on both sides, so Back and Return can be tried here and
        // leave the index at 1, as the rest of the loop expects.
        if (i == 1) {
            // A click inside the hole lands on the dimming and does nothing.
            QTest::mouseClick(&overlay, Qt::LeftButton, {}, hole.center().toPoint());
            EXPECT_EQ(model->navigation().destination(), AppModel::Destination::home);
            EXPECT_EQ(guide.index(), 1);
            // Back and Next.
            overlay.backButton()->click();
            EXPECT_EQ(guide.index(), 0);
            // Return does the same as the Next button and undoes the Back click: index 0 becomes 1
            // again.
            QTest::keyClick(&overlay, Qt::Key_Return);
            EXPECT_EQ(guide.index(), 1);
        }
        // Done ends the tour, so there is no next index to compare; the end is checked after the
        // loop.
        if (last) {
            overlay.nextButton()->click();
        } else {
            overlay.nextButton()->click();
            EXPECT_EQ(guide.index(), i + 1);
        }
    }
    EXPECT_FALSE(guide.running());
    EXPECT_FALSE(overlay.isVisible());
    const QString user = *guide.userId();
    // The tour counts as done as soon as it ends, while the report to the service takes its own
    // time. Hence a direct check here and a wait for the pending report.
    EXPECT_TRUE(guide.record.done(user));
    // The service stored the report: nothing stays pending.
    ASSERT_TRUE(waitUntil([&] { return !guide.record.pendingPost(user).has_value(); }));
}

// Ends two tours in the same window, the first with Escape and the second with the skip button.
// The replay has to work although the first run was already recorded and reported.
TEST_F(SpotlightOverlayTest, ShowTheGuideAgainInSettingsReplaysTheTourAndEscapeSkipsIt)
{
    SpotlightOverlay &overlay = showSignedInWindow();
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    ASSERT_TRUE(waitUntil([&] { return guide.waitingToStart() && guide.presentTargets().contains(SpotlightTarget::saveBar); }));
    passTwoChecks();
    ASSERT_TRUE(waitUntil([&] { return overlay.display() == SpotlightOverlay::Display::step; }));
    // Escape as the window gets it, with the keyboard focus in the save bar under the overlay.
    QApplication::setActiveWindow(shell.get());
    // A field gets the keyboard focus only in the active window, so activation is awaited before
    // setFocus.
    ASSERT_TRUE(waitUntil([&] { return shell->isActiveWindow(); }));
    auto *field = shell->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // The key goes to the native window and not to the overlay widget, so it takes the usual route
    // towards the focused field and the tour has to catch it on the way.
    QTest::keyClick(shell->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(guide.running());
    const QString user = *guide.userId();
    // The report may already have been delivered, which leaves no value; value_or lets that pass,
    // so the check fails only on a value of false.
    EXPECT_EQ(guide.record.pendingPost(user).value_or(true), true);
    ASSERT_TRUE(waitUntil([&] { return !guide.record.pendingPost(user).has_value(); }));

    // Settings, on another page: "Show the guide again".
    model->navigation().navigate(AppModel::Destination::library);
    WindowCommands::post(m_bus, WindowCommands::kSettings);
    ASSERT_TRUE(shell->settingsOpen());
    auto *replay = shell->settingsPanel()->findChild<QPushButton *>(QStringLiteral("replayGuide"));
    ASSERT_NE(replay, nullptr);
    replay->click();
    EXPECT_FALSE(shell->settingsOpen());
    // The first step points at the save bar on the home page, so a replay asked for on the library
    // page has to go home first.
    EXPECT_EQ(model->navigation().destination(), AppModel::Destination::home);
    // A replay does not show at once. It goes through the same waiting state and the same two
    // checks as the first start.
    ASSERT_TRUE(guide.waitingToStart());
    ASSERT_TRUE(waitUntil([&] { return guide.presentTargets().contains(SpotlightTarget::saveBar); }));
    passTwoChecks();
    ASSERT_TRUE(waitUntil([&] { return overlay.display() == SpotlightOverlay::Display::step; }));
    EXPECT_EQ(overlay.titleLabel()->text(), QStringLiteral("Save"));
    guideShot(*shell, "tour-replayed");
    overlay.skipButton()->click();
    EXPECT_FALSE(overlay.isVisible());
}

TEST_F(SpotlightOverlayTest, TheWelcomeNoteTourDimsWhileThePageChangesThenPointsIntoTheItemPage)
{
    signInModel();
    // The note's ID is derived from the user ID, so the account must have arrived before the note
    // can be made.
    ASSERT_TRUE(waitUntil([&] { return model->session().account() && model->session().account()->userId; }, 8000));
    const QString noteId = welcomeNoteID(*model->session().account()->userId);
    dev::DevItem &note = addItem(noteId, QStringLiteral("Welcome to Quillary"));
    note.url = QStringLiteral("urn:manual:note:") + noteId;
    note.platform = QStringLiteral("note");
    // The reload brings the note into the model before the window exists, so the tour finds it
    // when it chooses between its two flows.
    runTask(model->library().reload());
    Shell &view = makeShell();
    view.resize(1440, 900);
    view.show();
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    guide.systemQuiet = [] { return true; };
    SpotlightOverlay &overlay = *view.spotlightOverlay();
    ASSERT_TRUE(waitUntil([&] { return guide.waitingToStart() && guide.presentTargets().contains(SpotlightTarget::saveBar); }));
    passTwoChecks();
    ASSERT_TRUE(waitUntil([&] { return overlay.display() == SpotlightOverlay::Display::step; }));
    EXPECT_EQ(guide.flow(), SpotlightFlow::welcomeNote);
    EXPECT_EQ(overlay.counterLabel()->text(), QStringLiteral("1 of 12"));
    // Index 2 is "new-note", the last step on the home page. The next one, "item-title", is on the
    // note page, so the click below has to change pages.
    guide.goTo(2, true);
    overlay.nextButton()->click();

    // On the way: the dimming alone, and clicks go nowhere.
    ASSERT_EQ(overlay.display(), SpotlightOverlay::Display::navigating);
    EXPECT_FALSE(overlay.card()->isVisible());
    // The model has already moved to the library and selected the note, although the page with the
    // step's target is still to come.
    EXPECT_EQ(model->navigation().destination(), AppModel::Destination::library);
    EXPECT_EQ(model->library().selectedId(), noteId);
    guideShot(view, "tour-navigating");
    const QImage dimmed = view.grab().toImage();
    EXPECT_LT(dimmed.pixelColor(720, 450).lightness(), 40);
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(32, 200));
    EXPECT_EQ(model->navigation().destination(), AppModel::Destination::library);

    // The item page comes; its marked views are seen on three checks in a row.
    ASSERT_TRUE(waitUntil([&] { return guide.presentTargets().contains(SpotlightTarget::itemTitle); }, 8000));
    // Each round moves the clock by 150 and then runs the events, so the checks happen one by one
    // at 150, 300 and 450; a single jump would not show the target on separate checks.
    for (int i = 0; i < 3; ++i) {
        clock.advance(150);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return overlay.display() == SpotlightOverlay::Display::step; }));
    EXPECT_EQ(overlay.titleLabel()->text(), QStringLiteral("Your welcome note"));
    const QRectF title(placeOf(SpotlightTarget::itemTitle));
    ASSERT_TRUE(waitUntil([&] { return overlay.highlight() == spotlight::highlightRect(title, QSizeF(overlay.size())); }));
    guideShot(view, "tour-item-title");
    overlay.nextButton()->click();
    // Both steps are on the note page, so the text changes at once, with no navigating state in
    // between.
    EXPECT_EQ(overlay.titleLabel()->text(), QStringLiteral("Read and edit"));
    // The hole moves over 0.2 s to the body, of which it shows at most 200 points.
    const QRectF body(placeOf(SpotlightTarget::itemBody));
    // The expected cut keeps the top of the body: one 900 high is cut to 200, one 120 high stays
    // as it is.
    QRectF cut = body;
    cut.setHeight(std::min(body.height(), 200.0));
    ASSERT_TRUE(waitUntil([&] { return overlay.highlight() == spotlight::highlightRect(cut, QSizeF(overlay.size())); }));
    // 212 is the 200 of the cut body plus the margin of 6 above and below; clipping at the
    // window's edge can only make it less.
    EXPECT_LE(overlay.highlight()->height(), 212);
    guideShot(view, "tour-item-body");
}

// The tour waits while a sheet or a dialog is open: it does not start over one, and a tour
// under way steps aside while one is open and comes back when it closes.
TEST_F(SpotlightOverlayTest, TheTourWaitsWhileASheetIsOpen)
{
    SpotlightOverlay &overlay = showSignedInWindow();
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    ASSERT_TRUE(waitUntil([&] { return guide.waitingToStart() && guide.presentTargets().contains(SpotlightTarget::saveBar); }));
    WindowCommands::post(m_bus, WindowCommands::kImport);
    ASSERT_NE(shell->importPanel(), nullptr);
    // Four rounds are eight checks, where two are enough to start a tour with no sheet open.
    for (int check = 0; check < 4; ++check)
        passTwoChecks();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.display(), SpotlightOverlay::Display::nothing);

    shell->importPanel()->closeButton()->click();
    passTwoChecks();
    ASSERT_TRUE(waitUntil([&] { return overlay.display() == SpotlightOverlay::Display::step; }));
    EXPECT_TRUE(overlay.isVisible());

    // Opened from the menu while a step shows: the tour steps aside until the sheet closes.
    WindowCommands::post(m_bus, WindowCommands::kImport);
    ASSERT_NE(shell->importPanel(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.display(), SpotlightOverlay::Display::nothing);
    // Stepping aside hides the overlay without ending the tour, which is why running stays true
    // while nothing is displayed.
    EXPECT_TRUE(guide.running());
    shell->importPanel()->closeButton()->click();
    // The clock is not advanced here: a tour under way returns without new quiet checks, and on
    // the step it had reached.
    ASSERT_TRUE(waitUntil([&] { return overlay.display() == SpotlightOverlay::Display::step; }));
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.titleLabel()->text(), QStringLiteral("Save"));
}
