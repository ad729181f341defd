/*
 * Tests the notes panel, the sheet around it and the update banner against a small made-up
 * catalogue and a fake update backend. A sheet opened from the shell asks the updater for a
 * version, and the test plays the backend by ending the cycle; the answer arrives on a later turn
 * of the event loop and becomes a banner. Dismissing a sheet writes the newest release id to a
 * defaults file that belongs to the test. Several tests also take pictures of the widgets they
 * show.
 */
#include "FakeUpdaterBackend.h"
#include "GuideShots.h"

#include "guide/ReleaseHighlights.h"
#include "guide/UpdateBanner.h"
#include "guide/UpdateCheckDialog.h"
#include "guide/Updater.h"
#include "guide/WhatsNewPanel.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "window/WhatsNewSheet.h"

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace quillary;
using quillary::test::FakeUpdaterBackend;

namespace {

// The body is derived from the title, so "Instant search" gives "Body of Instant search" and the
// expected texts below can be written out by hand.
ReleaseHighlights::Highlight whatsNewHighlight(const char *title, QStringList platforms = {QStringLiteral("mac")})
{
    return {QString::fromUtf8(title), QStringLiteral("Body of ") + QString::fromUtf8(title), platforms};
}

// Releases run from newest to oldest, and the tests pass the first as the current one. r-13 mixes
// a mac and an ios highlight to test filtering inside a release, while r-11 has just an ios one to
// test that a whole release drops out.
QList<ReleaseHighlights> whatsNewCatalog(bool withPast)
{
    QList<ReleaseHighlights> catalog{
        {QStringLiteral("r-13"), QStringLiteral("2025-03-05"), QStringLiteral("Faster notes"),
         QStringLiteral("This release makes writing quicker."),
         {whatsNewHighlight("Instant search"), whatsNewHighlight("Phone widget", {QStringLiteral("ios")})}},
    };
    if (withPast) {
        catalog.append({QStringLiteral("r-12"), QStringLiteral("2025-01-20"), QStringLiteral("Folders"),
                        QStringLiteral("intro 12"), {whatsNewHighlight("Nested folders")}});
        catalog.append({QStringLiteral("r-11"), QStringLiteral("2024-12-01"), QStringLiteral("Phone only"),
                        QStringLiteral("intro 11"), {whatsNewHighlight("x", {QStringLiteral("ios")})}});
        catalog.append({QStringLiteral("r-10"), QStringLiteral("2024-11-02"), QStringLiteral("Tray capture"),
                        QStringLiteral("intro 10"), {whatsNewHighlight("Quick capture")}});
    }
    return catalog;
}

// Member order matters: the updater takes the addresses of backend and clock, and defaults needs
// the path from dir, so each is built after what it uses and destroyed before it. No test here
// advances the clock, so a probe ends when a test ends its cycle, not by expiry.
class WhatsNewWidgetsTest : public ::testing::Test {
protected:
    FakeUpdaterBackend backend;
    ManualClock clock;
    Updater updater{&backend, &clock};
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
};

} // namespace

TEST_F(WhatsNewWidgetsTest, OneReleaseShowsNoTabBarAndOnlyItsMacHighlights)
{
    // The second round adds an older release without mac highlights. It must not bring up the tab
    // bar, since its past tab would have nothing to list.
    for (bool olderWithoutMac : {false, true}) {
        QList<ReleaseHighlights> catalog = whatsNewCatalog(false);
        if (olderWithoutMac) {
            catalog.append({QStringLiteral("r-1"), QStringLiteral("2020-01-01"), QStringLiteral("Old"), QString(),
                            {whatsNewHighlight("y", {QStringLiteral("ios")})}});
        }
        WhatsNewPanel panel(catalog.first(), false, {}, catalog, updater);
        EXPECT_EQ(panel.tabBar(), nullptr);
        EXPECT_EQ(panel.shownTexts(), (QStringList{"Faster notes", "This release makes writing quicker.",
                                                   "Instant search", "Body of Instant search"}));
        // Neither shown nor resized before this, so the panel sets this size itself.
        EXPECT_EQ(panel.size(), QSize(540, 570));
    }
}

TEST_F(WhatsNewWidgetsTest, PastUpdatesListOlderMacReleasesNewestFirstWithTheirDates)
{
    const QList<ReleaseHighlights> catalog = whatsNewCatalog(true);
    WhatsNewPanel panel(catalog.first(), false, {}, catalog, updater);
    ASSERT_NE(panel.tabBar(), nullptr);
    panel.resize(540, 570);
    panel.show();
    quillary::test::guideShot(panel, "whats-new-current");
    panel.tabButton(WhatsNewPanel::Tab::past)->click();
    EXPECT_EQ(panel.tab(), WhatsNewPanel::Tab::past);
    // r-13 is missing because it is the current release, and r-11 because it has no mac highlight.
    // Past releases show date, title and highlights but not their intro, so "intro 12" does not
    // appear. The stored 2025-01-20 becomes "January 20, 2025".
    EXPECT_EQ(panel.shownTexts(), (QStringList{"January 20, 2025", "Folders", "Nested folders", "Body of Nested folders",
                                               "November 2, 2024", "Tray capture", "Quick capture",
                                               "Body of Quick capture"}));
    EXPECT_TRUE(panel.tabButton(WhatsNewPanel::Tab::past)->isChecked());
    EXPECT_FALSE(panel.tabButton(WhatsNewPanel::Tab::current)->isChecked());
    quillary::test::guideShot(panel, "whats-new-past");
}

TEST_F(WhatsNewWidgetsTest, TheShellEntryProbesOnceAndTheBannerFollowsTheTab)
{
    const QList<ReleaseHighlights> catalog = whatsNewCatalog(true);
    bool dismissed = false;
    // The callback stands for whatever closes the sheet. It must stay uncalled through the probe
    // and the tab changes, which the last line checks.
    WhatsNewSheet sheet(WhatsNewSheet::Entry::shell, [&] { dismissed = true; }, catalog, updater, defaults);
    sheet.resize(900, 700);
    sheet.show();
    ASSERT_NE(sheet.panel(), nullptr);
    EXPECT_EQ(backend.informationChecks, 1);
    EXPECT_EQ(sheet.panel()->banner(), nullptr);
    backend.endCycle(UpdateCycleKind::updateInformation, QStringLiteral("2.4.1"));
    // The probe is a coroutine that resumes on a later turn of the event loop, so the banner
    // cannot be expected right after endCycle.
    ASSERT_TRUE(quillary::test::waitUntil([&] { return sheet.panel()->banner() != nullptr; }));
    EXPECT_EQ(sheet.panel()->update(), (UpdateOffer{QStringLiteral("2.4.1"), UpdateOffer::Updater{}}));
    EXPECT_EQ(sheet.panel()->banner()->message(), QStringLiteral("Quillary 2.4.1 is available."));
    EXPECT_EQ(sheet.panel()->shownTexts().at(0), QStringLiteral("Quillary 2.4.1 is available."))
        << "the banner sits above the title";
    quillary::test::guideShot(sheet, "whats-new-sheet-banner");

    sheet.panel()->setTab(WhatsNewPanel::Tab::past);
    // banner() is null on the past tab, so a pointer taken earlier must not be kept across a tab
    // change. The offer itself survives: going back shows the banner again without a new check.
    EXPECT_EQ(sheet.panel()->banner(), nullptr);
    sheet.panel()->setTab(WhatsNewPanel::Tab::current);
    EXPECT_NE(sheet.panel()->banner(), nullptr);
    EXPECT_EQ(backend.informationChecks, 1) << "switching tabs does not probe again";
    EXPECT_FALSE(dismissed);
}

TEST_F(WhatsNewWidgetsTest, AProbeAnswerAfterTheNotesWentAwayChangesNothing)
{
    const QList<ReleaseHighlights> catalog = whatsNewCatalog(false);
    auto sheet = std::make_unique<WhatsNewSheet>(WhatsNewSheet::Entry::shell, [] {}, catalog, updater, defaults);
    sheet->show();
    ASSERT_EQ(backend.informationChecks, 1);
    // Destroyed while its probe still waits. The answer that follows must not reach into the freed
    // sheet or its panel.
    sheet.reset();
    backend.endCycle(UpdateCycleKind::updateInformation, QStringLiteral("2.4.1"));
    // Gives the resumed coroutine its turn, so that a use of the destroyed sheet would happen here
    // and not after the test.
    QCoreApplication::processEvents();
    // The next notes probe afresh and show the answer they get.
    WhatsNewSheet next(WhatsNewSheet::Entry::shell, [] {}, catalog, updater, defaults);
    next.show();
    // The first cycle has ended, so this sheet starts a check of its own instead of joining the
    // old one.
    EXPECT_EQ(backend.informationChecks, 2);
    EXPECT_EQ(next.panel()->banner(), nullptr);
}

TEST_F(WhatsNewWidgetsTest, HomeAndSettingsEntriesNeverProbe)
{
    const QList<ReleaseHighlights> catalog = whatsNewCatalog(false);
    for (auto entry : {WhatsNewSheet::Entry::home, WhatsNewSheet::Entry::settings}) {
        WhatsNewSheet sheet(entry, [] {}, catalog, updater, defaults);
        sheet.show();
        // The count belongs to the fixture's backend and carries over between rounds, so zero in
        // the second round covers both entries.
        EXPECT_EQ(backend.informationChecks, 0);
        EXPECT_EQ(sheet.panel()->banner(), nullptr);
    }
}

TEST_F(WhatsNewWidgetsTest, EachEntryMarksItsReleaseSeenWhenDismissedByContinueOrEscape)
{
    const QString key = QString::fromLatin1(kWhatsNewSeenKey);
    const QList<ReleaseHighlights> catalog = whatsNewCatalog(true);
    // Three entries times two ways to close give six rounds, each with a fresh sheet and the seen
    // id set back to r-1.
    for (auto entry : {WhatsNewSheet::Entry::shell, WhatsNewSheet::Entry::home, WhatsNewSheet::Entry::settings}) {
        for (bool escape : {false, true}) {
            defaults.setValue(key, QStringLiteral("r-1"));
            int dismissals = 0;
            WhatsNewSheet sheet(entry, [&] { ++dismissals; }, catalog, updater, defaults);
            sheet.show();
            EXPECT_EQ(defaults.string(key), QStringLiteral("r-1")) << "opening marks nothing";
            if (escape) {
                QTest::keyClick(sheet.panel(), Qt::Key_Escape);
            } else {
                sheet.closeButton()->click();
            }
            // Exactly one call per dismissal: closing by button or by key must not run the
            // callback twice.
            EXPECT_EQ(dismissals, 1);
            // r-13 is the first release of the catalogue, so the newest id is stored, whichever
            // entry opened the sheet.
            EXPECT_EQ(defaults.string(key), QStringLiteral("r-13")) << int(entry) << escape;
        }
    }
    // With an empty catalogue the sheet holds no panel and its dismissal writes nothing.
    defaults.setValue(key, QStringLiteral("r-1"));
    const QList<ReleaseHighlights> empty;
    bool dismissed = false;
    WhatsNewSheet sheet(WhatsNewSheet::Entry::shell, [&] { dismissed = true; }, empty, updater, defaults);
    EXPECT_EQ(sheet.panel(), nullptr);
    // The key goes to the sheet itself, as there is no panel to receive it. Escape must still
    // close an empty sheet, or the user would be stuck in it.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(defaults.string(key), QStringLiteral("r-1"));
}

TEST_F(WhatsNewWidgetsTest, TheBannerClosesTheNotesFirstAndThenStartsTheCheck)
{
    QStringList steps;
    // Records the call in order, so the two checks after the click can tell closing from starting
    // the check.
    UpdateBanner banner(UpdateOffer{QStringLiteral("2.4.1"), UpdateOffer::Updater{}}, [&] { steps.append("close"); },
                        updater);
    banner.updateButton()->click();
    EXPECT_EQ(steps, QStringList{"close"});
    EXPECT_EQ(backend.userChecks, 0) << "the check waits for the next turn of the event loop";
    // Waiting turns the event loop, which lets the queued check run. By then the notes have been
    // told to close.
    ASSERT_TRUE(quillary::test::waitUntil([&] { return backend.userChecks == 1; }));
}

TEST_F(WhatsNewWidgetsTest, TheBannerButtonFollowsCanCheck)
{
    int closes = 0;
    UpdateBanner banner(UpdateOffer{QStringLiteral("2.4.1"), UpdateOffer::Updater{}}, [&] { ++closes; }, updater);
    const auto opacity = [&] {
        // The cast is unchecked, so the button must carry an opacity effect in both states. When
        // enabled it stays in place at 1.0 instead of being removed.
        return static_cast<QGraphicsOpacityEffect *>(banner.updateButton()->graphicsEffect())->opacity();
    };
    backend.setCanCheck(false);
    EXPECT_FALSE(banner.updateButton()->isEnabled());
    EXPECT_DOUBLE_EQ(opacity(), 0.5);
    // A press and release on the disabled button must not close the notes, because no check could
    // follow.
    QTest::mouseClick(banner.updateButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 0);
    backend.setCanCheck(true);
    EXPECT_TRUE(banner.updateButton()->isEnabled());
    EXPECT_DOUBLE_EQ(opacity(), 1.0);
}

TEST_F(WhatsNewWidgetsTest, AStoreOfferOpensOnlyASecurePageAndLeavesTheNotesOpen)
{
    const struct {
        const char *url;
        bool opens;
    } cases[] = {{"https://quillary.app/download", true}, {"http://quillary.app/download", false},
                 {"file:///tmp/x", false}};
    // A store offer opens its page instead of starting a check, so the close callback stays at 0
    // even for the https page that does open.
    for (const auto &c : cases) {
        int closes = 0;
        QList<QUrl> opened;
        UpdateBanner banner(UpdateOffer{QStringLiteral("3.0"), UpdateOffer::Store{QUrl(QString::fromLatin1(c.url))}},
                            [&] { ++closes; }, updater);
        // Takes the place of the real opener, so the test records the address and starts no
        // browser.
        banner.setOpenUrl([&](const QUrl &url) { opened.append(url); });
        // The scheme is judged at the click: the banner is built for all three addresses, but http
        // and file pages are not handed to the opener.
        banner.updateButton()->click();
        EXPECT_EQ(closes, 0);
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.url;
    }
}

TEST_F(WhatsNewWidgetsTest, TheUpdateDialogLooks)
{
    FeedUpdaterBackend::Settings settings;
    // Declared before the dialog that points to it, so it outlives the dialog.
    FeedUpdaterBackend feed(settings, nullptr);
    UpdateCheckDialog dialog(&feed);
    dialog.show();
    // No check is started here; this is the text the dialog shows as soon as it opens.
    EXPECT_EQ(dialog.headline(), QStringLiteral("Checking for updates…"));
    quillary::test::guideShot(dialog, "update-dialog-checking");
}

// The notes scroll only when they do not fit, and "Continue" can always be seen and clicked,
// also when the update banner sits above a long release.
TEST_F(WhatsNewWidgetsTest, TheNotesScrollOnlyWhenTheyOverflowAndContinueStaysInView)
{
    QList<ReleaseHighlights> shipped = ReleaseHighlights::all();
    ASSERT_FALSE(shipped.isEmpty());
    QList<ReleaseHighlights> longRelease = whatsNewCatalog(false);
    // Eight more mac highlights join "Instant search", so nine are shown; the ios one in the same
    // release is filtered out.
    for (int i = 0; i < 8; ++i) {
        longRelease.first().highlights.append(
            {QStringLiteral("Highlight %1").arg(i), QStringLiteral("A body long enough to wrap onto a second line in the notes. ").repeated(2),
             {QStringLiteral("mac")}});
    }
    // mayScroll false demands that the notes fit. True leaves it open, since the length of the
    // shipped notes changes with the release; those rows then check that the bar agrees with the
    // measured overflow.
    const struct {
        const char *name;
        QList<ReleaseHighlights> catalog;
        bool banner;
        bool mayScroll;
    } cases[] = {
        {"short", whatsNewCatalog(false), false, false},
        {"short with past updates", whatsNewCatalog(true), false, false},
        {"short under the banner", whatsNewCatalog(false), true, false},
        {"shipped under the banner", shipped, true, true},
        {"long under the banner", longRelease, true, true},
    };
    for (const auto &c : cases) {
        WhatsNewSheet sheet(WhatsNewSheet::Entry::shell, [] {}, c.catalog, updater, defaults);
        sheet.resize(900, 700);
        sheet.show();
        if (c.banner) {
            // The first two rows leave their check unanswered, and the clock never moves to expire
            // it. Ending a cycle here gives this sheet its answer, whether it started the check or
            // joined one.
            backend.endCycle(UpdateCycleKind::updateInformation, QStringLiteral("2.4.1"));
            ASSERT_TRUE(quillary::test::waitUntil([&] { return sheet.panel()->banner() != nullptr; })) << c.name;
        }
        WhatsNewPanel *panel = sheet.panel();
        // The banner takes height from the notes, so pending layout work has to run before
        // anything is measured.
        QCoreApplication::processEvents();
        auto *scroll = panel->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        // Compares the full height of the notes with the part that can be seen; the bar must be
        // visible exactly when the first is larger.
        const bool overflows = scroll->widget()->height() > scroll->viewport()->height();
        if (!c.mayScroll) {
            EXPECT_FALSE(overflows) << c.name;
        }
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), overflows) << c.name << ": a bar only for notes that overflow";
        // "Continue" shows whole, inside the sheet, wherever the notes are scrolled to.
        for (int value : {scroll->verticalScrollBar()->minimum(), scroll->verticalScrollBar()->maximum()}) {
            // Both ends of the range are tried, as a button placed inside the scrolled content
            // would be cut off at one of them. When the notes fit, the two ends are the same.
            scroll->verticalScrollBar()->setValue(value);
            QCoreApplication::processEvents();
            QPushButton *button = panel->continueButton();
            EXPECT_TRUE(button->isVisible()) << c.name;
            // visibleRegion leaves out what parents clip, so it equals the full rect just when no
            // edge of the button is cut off. isVisible alone would also be true for a button
            // scrolled out of sight.
            EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << c.name << " scrolled to " << value;
            // The button's corner is mapped into panel coordinates first, since its own rect
            // starts at 0,0 wherever it sits.
            EXPECT_TRUE(panel->rect().contains(QRect(button->mapTo(panel, QPoint(0, 0)), button->size()))) << c.name;
        }
        // c refers to an element of the array, so subtracting the start gives its index: the row
        // "short under the banner" is saved as whats-new-fit-2.
        quillary::test::guideShot(sheet, (std::string("whats-new-fit-") + std::to_string(&c - cases)).c_str());
    }
}
