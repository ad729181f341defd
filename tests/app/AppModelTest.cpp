/*
 * Checks the app model from outside, first with an empty Services, then with the real process
 * services. The model's state is split into session, navigation and library parts, and the tests
 * read and change it through these parts. One test redirects the process's standard output while
 * the model navigates, and another installs hooks on the shared OpQueue, so both touch state that
 * outlives a single model. The last test runs a table of changes and compares the signals recorded
 * by ModelChangeSpy with the expected list.
 */
#include "app/model/AppServices.h"
#include "app/model/AppModel.h"
#include "store/OpQueue.h"
#include "app/ModelChangeSpy.h"

#include <QTemporaryFile>

#include <cstdio>
#include <functional>

#include <unistd.h>

#include <gtest/gtest.h>

namespace quillary {
namespace {

// Without any service a new model waits on the home page with nothing loaded.
TEST(AppModelTest, ANewModelIsBootingOnTheHomePageWithNothingLoaded) {
    AppModel model{AppModel::Services{}};
    EXPECT_EQ(model.session().phase(), AppModel::Phase::booting);
    EXPECT_EQ(model.navigation().destination(), AppModel::Destination::home);
    EXPECT_TRUE(model.library().items().isEmpty());
    EXPECT_FALSE(model.session().account().has_value());
    EXPECT_FALSE(model.navigation().refusalNotice().has_value());
}

// Normal use prints nothing: moving between pages leaves standard output empty.
TEST(AppModelTest, MovingBetweenPagesPrintsNothing) {
    AppModel model{AppModel::Services{}};
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    // Text still buffered by stdio must go to the real output first, or it would land in the
    // capture and make its size non-zero.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, because dup2 below closes the one that
    // STDOUT_FILENO holds.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(capture.handle(), STDOUT_FILENO), 0);
    // A new model starts on home, so home comes last and each of the four steps leaves the current
    // page for a different one.
    for (const auto destination : {AppModel::Destination::library, AppModel::Destination::chat, AppModel::Destination::map,
                                   AppModel::Destination::home}) {
        model.navigation().navigate(destination);
    }
    // Pushes out anything printed during the navigation while descriptor 1 still points at the
    // capture. Flushed after the restore, it would reach the real output and go unnoticed.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Checked only after the restore, since gtest prints its failure messages to standard output
    // too.
    EXPECT_EQ(capture.size(), 0) << capture.readAll().constData();
    EXPECT_EQ(model.navigation().destination(), AppModel::Destination::home);
}

// Without these hooks the queue would never send: replays, births and the cookie check all
// come from the start-up wiring.
TEST(AppModelTest, StartUpWiringConnectsTheQueueAndTheModel) {
    installProcessServices();
    // The second call shows that installing again is accepted and leaves the hooks in place.
    installProcessServices();
    const OpQueue::Hooks &hooks = OpQueue::shared().hooks();
    EXPECT_TRUE(hooks.replay);
    EXPECT_TRUE(hooks.createNote);
    EXPECT_TRUE(hooks.hasSessionCookie);

    const AppModel::Services services = processModelServices();
    EXPECT_NE(services.api, nullptr);
    EXPECT_TRUE(services.store);
    EXPECT_NE(services.queue, nullptr);
    EXPECT_NE(services.trash, nullptr);
    EXPECT_NE(services.noteBirth, nullptr);
    EXPECT_NE(services.bus, nullptr);
    EXPECT_NE(services.clock, nullptr);
    EXPECT_NE(services.defaults, nullptr);
    EXPECT_TRUE(services.syncLibrary);
    // Has no expectation of its own: the test passes here if a model can be built on the real
    // services and destroyed again.
    AppModel model{services};
}


// Each change is announced by its own part and by nothing else, so a view that shows one
// part repaints only when that part changes; storing the value it already has announces nothing.
TEST(AppModelTest, EachChangeIsAnnouncedOnlyByThePartThatHoldsIt) {
    // One change and the exact list of signals it must raise, written as part and signal name. An
    // extra signal, a missing one or a repeated one makes the lists differ.
    struct Case {
        const char *what;
        std::function<void(AppModel &)> change;
        QStringList fired;
    };
    MeUsage usage;
    usage.email = QStringLiteral("a@example.com");
    usage.name = QStringLiteral("A");
    const Folder folder{QStringLiteral("f-1"), QStringLiteral("Work"), std::nullopt, 0};
    // Each value must differ from what a new model holds, otherwise the first call would announce
    // nothing and the row would fail. The account name row runs without an account set, and is
    // still announced as accountChanged.
    const QList<Case> cases{
        {"phase", [](AppModel &m) { m.session().setPhase(AppModel::Phase::signedOut); }, {"SessionState::phaseChanged"}},
        {"account", [usage](AppModel &m) { m.session().setAccount(usage); }, {"SessionState::accountChanged"}},
        {"account name", [](AppModel &m) { m.session().setAccountName(QStringLiteral("B")); },
         {"SessionState::accountChanged"}},
        {"sign-in error", [](AppModel &m) { m.session().setSignInError(QStringLiteral("No.")); },
         {"SessionState::signInErrorChanged"}},
        {"sign-up route", [](AppModel &m) { m.session().setNeedsNativeSignup(true); },
         {"SessionState::needsNativeSignupChanged"}},
        {"page", [](AppModel &m) { m.navigation().navigate(AppModel::Destination::map); },
         {"Navigation::destinationChanged"}},
        {"item chat", [](AppModel &m) { m.navigation().setItemChatOpen(true); }, {"Navigation::itemChatOpenChanged"}},
        {"save bar focus", [](AppModel &m) { m.navigation().setSaveBarFocusRequested(true); },
         {"Navigation::saveBarFocusRequestedChanged"}},
        {"settings request", [](AppModel &m) { m.navigation().setSettingsRequested(true); },
         {"Navigation::settingsRequestedChanged"}},
        {"save refusal", [](AppModel &m) { m.navigation().setSaveRefusal(SaveRefusalNotice{QStringLiteral("Full.")}); },
         {"Navigation::saveRefusalChanged"}},
        {"sort", [](AppModel &m) { m.library().setSort(QStringLiteral("created")); }, {"LibraryModel::sortChanged"}},
        {"query", [](AppModel &m) { m.library().setQuery(QStringLiteral("q")); }, {"LibraryModel::queryChanged"}},
        {"folders", [folder](AppModel &m) { m.library().setFolders({folder}); }, {"LibraryModel::foldersChanged"}},
        {"selection", [](AppModel &m) { m.library().setSelectedId(QStringLiteral("x")); },
         {"LibraryModel::selectionChanged"}},
    };
    for (const Case &c : cases) {
        // A fresh model for each row keeps one change from hiding the next: both account rows
        // expect accountChanged from an untouched session.
        AppModel model{AppModel::Services{}};
        ModelChangeSpy spy(model);
        c.change(model);
        EXPECT_EQ(spy.fired(), c.fired) << c.what;
        spy.clear();
        // Repeats the same change on the same model. For the page row, the first navigate goes
        // from home to map and fires once; the second finds map already current and must stay
        // silent.
        c.change(model);
        EXPECT_EQ(spy.count(), 0) << c.what << " stored again";
    }
}

} // namespace
} // namespace quillary
