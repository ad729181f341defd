#include "app/model/SpotlightGuideController.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quillary;

namespace {

// The service's two tour operations, answered from fields; every call is kept.
class FakeGuideService : public SpotlightGuideService {
public:
    QCoro::Task<SpotlightServerState> fetchTourState(QString surface) override
    {
        surfaces << surface;
        ++fetches;
        if (fetchFails) {
            throw std::runtime_error("offline");
        }
        co_return state;
    }
    QCoro::Task<bool> completeTour(QString surface, QString status) override
    {
        surfaces << surface;
        reports << status;
        if (reportFails) {
            throw std::runtime_error("offline");
        }
        co_return persisted;
    }

    SpotlightServerState state = SpotlightServerState::pending;
    bool fetchFails = false;
    bool reportFails = false;
    bool persisted = true;
    int fetches = 0;
    QStringList reports;
    QStringList surfaces;
};

const QSet<SpotlightTarget> kHomeAndRail{SpotlightTarget::saveBar, SpotlightTarget::record, SpotlightTarget::newNote,
                                        SpotlightTarget::library, SpotlightTarget::chat, SpotlightTarget::map};
const QSet<SpotlightTarget> kNotePage{SpotlightTarget::itemTitle, SpotlightTarget::itemBody, SpotlightTarget::itemTabs,
                                      SpotlightTarget::itemAdd, SpotlightTarget::itemChat, SpotlightTarget::library,
                                      SpotlightTarget::chat, SpotlightTarget::map};
const QSet<SpotlightTarget> kLibraryPage{SpotlightTarget::libraryList, SpotlightTarget::folders,
                                         SpotlightTarget::library, SpotlightTarget::chat, SpotlightTarget::map};

class SpotlightGuideControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        guide.service = service;
        guide.record.defaults = defaults.get();
        guide.clock = &clock;
        guide.isOffline = [this] { return offline; };
        guide.systemQuiet = [this] { return quiet; };
        guide.welcomeNoteAvailable = [this](const QString &id) {
            ++welcomeNoteReads;
            return id == welcomeNote;
        };
        guide.onStart = [this] { ++starts; };
        guide.quietFlags.insert(QStringLiteral("shell"), true);
        QObject::connect(&guide, &SpotlightGuideController::navigationRequestChanged, [this] {
            if (guide.navigationRequest()) {
                requests << *guide.navigationRequest();
            }
        });
    }

    void TearDown() override
    {
        guide.stop();
        settle();
    }

    // Wakes the tasks whose sleeps ended (their resumption is queued).
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    void tick(qint64 ms)
    {
        clock.advance(ms);
        settle();
    }
    QStringList ids() const
    {
        QStringList list;
        for (const SpotlightStep &step : guide.steps()) {
            list << step.id;
        }
        return list;
    }
    QString current() const { return guide.currentStep() ? guide.currentStep()->id : QString(); }
    // Signs in "u1" with the targets on screen and runs the two quiet checks.
    void startTour(const QSet<SpotlightTarget> &present = kHomeAndRail)
    {
        guide.updatePresentTargets(present);
        guide.setUserId(QStringLiteral("u1"));
        settle();
        ASSERT_TRUE(guide.waitingToStart());
        tick(1000);
        tick(1000);
        ASSERT_TRUE(guide.running());
    }
    // The window's page change: its controls show, then three checks 0.15 s apart see them.
    void arriveWith(const QSet<SpotlightTarget> &present)
    {
        guide.updatePresentTargets(present);
        for (int i = 0; i < 3; ++i) {
            tick(150);
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeGuideService> service = std::make_shared<FakeGuideService>();
    ManualClock clock;
    SpotlightGuideController guide;
    bool offline = false;
    bool quiet = true;
    QString welcomeNote = QStringLiteral("none");
    // Each look-up of the welcome note reads the library.
    int welcomeNoteReads = 0;
    int starts = 0;
    QList<SpotlightNavigation> requests;
};

} // namespace

TEST_F(SpotlightGuideControllerTest, ARecordDoneHereMakesNoRequestAndTheCaseOfTheIdIsNoChange)
{
    guide.record.setDone(QStringLiteral("U1"));
    guide.setUserId(QStringLiteral("u1"));
    settle();
    EXPECT_EQ(service->fetches, 0);
    EXPECT_EQ(guide.record.key(QStringLiteral("done"), QStringLiteral("U1")), QStringLiteral("quillary.guide.mac.done.u1"));
    const quint64 generation = guide.generation();
    guide.setUserId(QStringLiteral("U1"));
    settle();
    EXPECT_EQ(guide.generation(), generation);
    EXPECT_EQ(guide.userId(), QStringLiteral("u1"));
}

TEST_F(SpotlightGuideControllerTest, TheServicesAnswerDecidesWhatHappens)
{
    const struct {
        const char *name;
        SpotlightServerState state;
        bool fails;
        bool offline;
        int fetches;
        bool waits;
        bool doneAfter;
    } cases[] = {
        {"pending starts the wait", SpotlightServerState::pending, false, false, 1, true, false},
        {"done is stored and shows nothing", SpotlightServerState::done, false, false, 1, false, true},
        {"an unknown state stores nothing", SpotlightServerState::unavailable, false, false, 1, false, false},
        {"a failure stores nothing", SpotlightServerState::pending, true, false, 1, false, false},
        {"offline asks nothing", SpotlightServerState::pending, false, true, 0, false, false},
    };
    int user = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service->state = c.state;
        service->fetchFails = c.fails;
        service->fetches = 0;
        offline = c.offline;
        const QString id = QStringLiteral("user-%1").arg(++user);
        guide.setUserId(id);
        settle();
        EXPECT_EQ(service->fetches, c.fetches);
        EXPECT_EQ(guide.waitingToStart(), c.waits);
        EXPECT_EQ(guide.record.done(id), c.doneAfter);
        EXPECT_FALSE(guide.evaluating());
    }
    EXPECT_EQ(service->surfaces.value(0), QStringLiteral("mac"));
}

TEST_F(SpotlightGuideControllerTest, AReportKeptHereIsSentAgainOnPendingAndDroppedOnDone)
{
    guide.record.setDone(QStringLiteral("u1"));
    guide.record.setPendingPost(QStringLiteral("u1"), true);
    service->persisted = false;
    guide.setUserId(QStringLiteral("u1"));
    settle();
    EXPECT_EQ(service->reports, QStringList{QStringLiteral("skipped")});
    EXPECT_EQ(guide.record.pendingPost(QStringLiteral("u1")), true) << "not persisted: kept";
    EXPECT_FALSE(guide.waitingToStart());

    service->persisted = true;
    QCoro::Task<void> again = guide.evaluate();
    settle();
    EXPECT_EQ(service->reports.size(), 2);
    EXPECT_EQ(guide.record.pendingPost(QStringLiteral("u1")), std::nullopt);

    // Once dropped, the record alone says done: no more requests.
    const int fetches = service->fetches;
    QCoro::Task<void> last = guide.evaluate();
    settle();
    EXPECT_EQ(service->fetches, fetches);

    guide.record.setPendingPost(QStringLiteral("u1"), false);
    service->state = SpotlightServerState::done;
    QCoro::Task<void> dropped = guide.evaluate();
    settle();
    EXPECT_EQ(guide.record.pendingPost(QStringLiteral("u1")), std::nullopt);
    EXPECT_EQ(service->reports.size(), 2);
}

TEST_F(SpotlightGuideControllerTest, TheTourStartsAfterTwoQuietChecksInARowOnTheHomePage)
{
    guide.updatePresentTargets(kHomeAndRail);
    guide.setUserId(QStringLiteral("u1"));
    settle();
    tick(1000);
    // A sheet opens on the second check: the count starts again.
    quiet = false;
    tick(1000);
    quiet = true;
    tick(1000);
    EXPECT_FALSE(guide.running());
    tick(1000);
    ASSERT_TRUE(guide.running());
    EXPECT_FALSE(guide.waitingToStart());
    EXPECT_EQ(guide.flow(), SpotlightFlow::fallback);
    EXPECT_EQ(ids(), (QStringList{"save", "record", "new-note", "library", "chat", "map"}));
    EXPECT_EQ(current(), QStringLiteral("save"));
    EXPECT_EQ(starts, 1);
}

TEST_F(SpotlightGuideControllerTest, WithoutHomeTargetsTheWaitEndsAfterSixtyChecks)
{
    guide.updatePresentTargets({SpotlightTarget::folders});
    guide.setUserId(QStringLiteral("u1"));
    settle();
    for (int check = 0; check < 59; ++check) {
        tick(1000);
    }
    EXPECT_TRUE(guide.waitingToStart());
    tick(1000);
    EXPECT_FALSE(guide.waitingToStart());
    EXPECT_FALSE(guide.running());
    // Nothing of the home page on screen: the wait never needed the welcome note.
    EXPECT_EQ(welcomeNoteReads, 0);
    // A later activation starts a new wait.
    QCoro::Task<void> evaluation = guide.evaluate();
    settle();
    EXPECT_TRUE(guide.waitingToStart());
    // Nor does a wait beside the library page (the rail's targets, home steps of one flow only)
    // while the window is not quiet.
    quiet = false;
    guide.updatePresentTargets(kLibraryPage);
    for (int check = 0; check < 10; ++check) {
        tick(1000);
    }
    EXPECT_TRUE(guide.waitingToStart());
    EXPECT_EQ(welcomeNoteReads, 0);
}

namespace {

// Virtual time that counts the waits set on it: each is a wake of the idle application.
class CountingClock : public ManualClock {
public:
    int schedule(qint64 delayMs, std::function<void()> fn) override
    {
        ++scheduled;
        return ManualClock::schedule(delayMs, std::move(fn));
    }
    int scheduled = 0;
};

} // namespace

// Beside a window that is not quiet and says when that may change, the wait does not wake the
// application once a second: it sleeps until told, and the tour then starts on the usual two
// quiet checks, each at its second; told nothing for the whole minute, the wait still ends with
// its last check.
TEST_F(SpotlightGuideControllerTest, AWaitBesideAWindowThatIsNotQuietSleepsUntilItMayBe)
{
    CountingClock counting;
    guide.clock = &counting;
    guide.quietChangesAnnounced = true;
    quiet = false;
    guide.updatePresentTargets(kHomeAndRail);
    guide.setUserId(QStringLiteral("u1"));
    settle();
    for (int second = 0; second < 20; ++second) {
        counting.advance(1000);
        settle();
    }
    EXPECT_TRUE(guide.waitingToStart());
    EXPECT_LE(counting.scheduled, 2);

    counting.advance(400);
    quiet = true;
    guide.quietMayHaveChanged();
    settle();
    counting.advance(600);
    settle();
    EXPECT_FALSE(guide.running());
    counting.advance(1000);
    settle();
    EXPECT_TRUE(guide.running());
    guide.stop();
    settle();

    // A new wait told nothing ends with its sixtieth check.
    quiet = false;
    QCoro::Task<void> evaluation = guide.evaluate();
    settle();
    ASSERT_TRUE(guide.waitingToStart());
    counting.advance(59000);
    settle();
    EXPECT_TRUE(guide.waitingToStart());
    counting.advance(1000);
    settle();
    EXPECT_FALSE(guide.waitingToStart());
}

TEST_F(SpotlightGuideControllerTest, SkipAndDoneWriteTheRecordAndReportOnce)
{
    const struct {
        const char *name;
        bool skip;
        const char *status;
    } cases[] = {{"skip on the first step", true, "skipped"}, {"done on the last step", false, "completed"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        guide.setUserId(std::nullopt);
        defaults->remove(guide.record.key(QStringLiteral("done"), QStringLiteral("u1")));
        service->reports.clear();
        service->reportFails = true;
        startTour();
        if (c.skip) {
            guide.finish(true);
        } else {
            while (guide.running()) {
                guide.next();
            }
        }
        settle();
        EXPECT_FALSE(guide.running());
        EXPECT_TRUE(guide.steps().isEmpty());
        EXPECT_TRUE(guide.record.done(QStringLiteral("u1")));
        EXPECT_EQ(service->reports, QStringList{QString::fromLatin1(c.status)});
        // The report failed, so it stays for a later evaluation.
        EXPECT_EQ(guide.record.pendingPost(QStringLiteral("u1")), c.skip);
        EXPECT_TRUE(requests.isEmpty()) << "the window stays where it is";
    }
}

TEST_F(SpotlightGuideControllerTest, TheWelcomeNoteToursThroughTheNoteAndLibraryPages)
{
    welcomeNote = welcomeNoteID(QStringLiteral("u1"));
    startTour();
    EXPECT_EQ(guide.flow(), SpotlightFlow::welcomeNote);
    EXPECT_EQ(ids().size(), 12);
    guide.next();
    guide.next();
    EXPECT_EQ(current(), QStringLiteral("new-note"));
    guide.next();
    // Off to the note page: only the dimming shows until its controls are there.
    ASSERT_TRUE(guide.navigating());
    EXPECT_EQ(guide.currentStep(), std::nullopt);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0], (SpotlightNavigation{SpotlightPage::note, welcomeNote, 1}));
    // The tabs do not show on this note: their step is left out.
    QSet<SpotlightTarget> note = kNotePage;
    note.remove(SpotlightTarget::itemTabs);
    guide.updatePresentTargets(note);
    tick(150);
    tick(150);
    EXPECT_TRUE(guide.navigating()) << "three equal checks are needed";
    tick(150);
    ASSERT_FALSE(guide.navigating());
    EXPECT_EQ(current(), QStringLiteral("item-title"));
    EXPECT_FALSE(ids().contains(QStringLiteral("item-tabs")));
    EXPECT_EQ(starts, 2) << "the start hook runs after every page change";

    // Back from the note's first step returns to the last home step.
    guide.goTo(guide.index() - 1, false);
    EXPECT_EQ(requests.last().page, SpotlightPage::home);
    arriveWith(kHomeAndRail);
    EXPECT_EQ(current(), QStringLiteral("new-note"));

    guide.next();
    arriveWith(note);
    for (const char *id : {"item-body", "item-add", "item-chat"}) {
        guide.next();
        EXPECT_EQ(current(), QString::fromLatin1(id));
    }
    guide.next();
    EXPECT_EQ(requests.last().page, SpotlightPage::library);
    arriveWith(kLibraryPage);
    EXPECT_EQ(current(), QStringLiteral("library-list"));
    EXPECT_EQ(requests.last().serial, 4);
}

TEST_F(SpotlightGuideControllerTest, APageWhoseControlsNeverComeIsDroppedAfterTenSeconds)
{
    welcomeNote = welcomeNoteID(QStringLiteral("u1"));
    startTour();
    guide.goTo(2, true);
    guide.next();
    ASSERT_TRUE(guide.navigating());
    // The note never opens; the library targets of the rail stay.
    for (int i = 0; i < 66; ++i) {
        tick(150);
    }
    EXPECT_TRUE(guide.navigating());
    tick(150);
    tick(150);
    ASSERT_FALSE(guide.navigating() && requests.last().page == SpotlightPage::note);
    // Forward travel goes on to the next page still listed: the library page.
    EXPECT_EQ(requests.last().page, SpotlightPage::library);
    EXPECT_FALSE(ids().contains(QStringLiteral("item-title")));
    arriveWith(kLibraryPage);
    EXPECT_EQ(current(), QStringLiteral("library-list"));
}

TEST_F(SpotlightGuideControllerTest, TargetsThatLeaveTakeTheirStepsWithThem)
{
    startTour();
    guide.next();
    EXPECT_EQ(current(), QStringLiteral("record"));
    // The record entry goes away: its step is removed and the next one shows.
    QSet<SpotlightTarget> present = kHomeAndRail;
    present.remove(SpotlightTarget::record);
    guide.updatePresentTargets(present);
    EXPECT_EQ(current(), QStringLiteral("new-note"));
    EXPECT_FALSE(ids().contains(QStringLiteral("record")));
    // Every home target gone at once (another page): the list stays as it was.
    const QStringList before = ids();
    guide.updatePresentTargets({});
    EXPECT_EQ(ids(), before);
    EXPECT_TRUE(guide.running());
    // The last step's target goes away: nothing later is left, the tour completes.
    guide.updatePresentTargets(present);
    guide.goTo(int(guide.steps().size()) - 1, true);
    EXPECT_EQ(current(), QStringLiteral("map"));
    present.remove(SpotlightTarget::map);
    guide.updatePresentTargets(present);
    EXPECT_FALSE(guide.running());
    settle();
    EXPECT_EQ(service->reports, QStringList{QStringLiteral("completed")});
}

TEST_F(SpotlightGuideControllerTest, SigningOutHidesTheTourAndReportsNothing)
{
    startTour();
    guide.setUserId(std::nullopt);
    settle();
    EXPECT_FALSE(guide.running());
    EXPECT_EQ(guide.currentStep(), std::nullopt);
    EXPECT_TRUE(service->reports.isEmpty());
    EXPECT_FALSE(guide.record.done(QStringLiteral("u1")));
}

TEST_F(SpotlightGuideControllerTest, AReplayRunsTheTourAgainWithoutAskingTheService)
{
    startTour();
    guide.finish(true);
    settle();
    const int fetches = service->fetches;
    guide.stop();
    guide.start();
    tick(1000);
    tick(1000);
    EXPECT_TRUE(guide.running());
    EXPECT_EQ(service->fetches, fetches);
    guide.next();
    guide.finish(false);
    settle();
    EXPECT_EQ(service->reports, (QStringList{QStringLiteral("skipped"), QStringLiteral("completed")}));
}
