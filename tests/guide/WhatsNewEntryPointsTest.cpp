/*
 * Drives a real shell through its ways of opening the release notes and watches one stored value,
 * the id of the last release seen. Each test puts that value into a known state, makes the shell
 * or posts a command on the bus, then closes the sheet and reads the value back. The last test
 * leaves the sheet aside and follows the update menu item from backend to check.
 */
#include "window/shell/ShellFixture.h"

#include "FakeUpdaterBackend.h"
#include "app/model/FindController.h"
#include "guide/Updater.h"
#include "window/AppMenus.h"

#include "app/model/WindowCommands.h"
#include "guide/ReleaseHighlights.h"
#include "guide/WhatsNewPanel.h"
#include "platform/UserDefaults.h"
#include "window/WhatsNewSheet.h"

#include <QAction>
#include <QMenuBar>
#include <QPushButton>

namespace quillary::test {
namespace {

using Destination = AppModel::Destination;
using Entry = WhatsNewSheet::Entry;

class WhatsNewEntryPointsTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_FALSE(ReleaseHighlights::all().isEmpty()) << "the shipped notes";
        // The shared defaults outlive a single test, so a value left by an earlier one would turn
        // a first run into a later run.
        UserDefaults::shared().remove(key);
    }

    const QString key = QString::fromLatin1(kWhatsNewSeenKey);
    // Initialised before SetUp runs its emptiness check, so it needs its own guard: first() must
    // not be called on an empty list.
    const QString latest = ReleaseHighlights::all().isEmpty() ? QString() : ReleaseHighlights::all().first().id;
};

TEST_F(WhatsNewEntryPointsTest, AFirstRunTakesTheLatestAsSeenWithoutShowingIt)
{
    Shell &view = makeShell();
    EXPECT_EQ(view.whatsNewSheet(), nullptr);
    EXPECT_EQ(UserDefaults::shared().string(key), latest);
}

TEST_F(WhatsNewEntryPointsTest, ANewReleaseOpensOnTheHomePageOnceAndIsMarkedSeen)
{
    // Stored before the shell is made, because the comparison with the latest id happens while the
    // shell comes up.
    UserDefaults::shared().setValue(key, QStringLiteral("an-older-release"));
    Shell &view = makeShell();
    ASSERT_NE(view.whatsNewSheet(), nullptr);
    EXPECT_EQ(view.whatsNewSheet()->entry(), Entry::home);
    EXPECT_EQ(view.whatsNewSheet()->panel()->banner(), nullptr);
    EXPECT_EQ(UserDefaults::shared().string(key), QStringLiteral("an-older-release")) << "opening marks nothing";
    view.whatsNewSheet()->closeButton()->click();
    EXPECT_FALSE(view.whatsNewOpen());
    EXPECT_EQ(UserDefaults::shared().string(key), latest);
    // Coming back home opens nothing again.
    model->navigation().navigate(Destination::library);
    model->navigation().navigate(Destination::home);
    EXPECT_FALSE(view.whatsNewOpen());
}

TEST_F(WhatsNewEntryPointsTest, TheRailAndSettingsOpenTheNotesAgain)
{
    // With no seen value this counts as a first run and opens nothing, so the sheets below come
    // from the posted commands.
    Shell &view = makeShell();
    const struct {
        const char *text;
        Entry entry;
    } cases[] = {{nullptr, Entry::shell}, {"settings", Entry::settings}};
    for (const auto &c : cases) {
        // Set back each round, otherwise the second round would find the latest id already stored
        // by the first.
        UserDefaults::shared().setValue(key, QStringLiteral("r-0"));
        if (c.text) {
            WindowCommands::post(m_bus, WindowCommands::kWhatsNew, QString::fromLatin1(c.text));
        } else {
            WindowCommands::post(m_bus, WindowCommands::kWhatsNew);
        }
        ASSERT_NE(view.whatsNewSheet(), nullptr);
        EXPECT_EQ(view.whatsNewSheet()->entry(), c.entry);
        view.whatsNewSheet()->closeButton()->click();
        EXPECT_EQ(view.whatsNewSheet(), nullptr);
        EXPECT_EQ(UserDefaults::shared().string(key), latest);
    }
}

TEST_F(WhatsNewEntryPointsTest, CheckForUpdatesFollowsCanCheckAndStartsTheCheck)
{
    FakeUpdaterBackend backend;
    // Set directly, as nothing listens yet; setCanCheck below also announces the change, which is
    // what updates the existing action.
    backend.canCheck = false;
    Updater updater(&backend);
    FindController find(m_bus);
    QMenuBar bar;
    auto *menus = new AppMenus(&bar, model.get(), updater, find, m_bus);
    QAction *check = menus->action(QStringLiteral("Check for Updates…"));
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isEnabled());
    backend.setCanCheck(true);
    EXPECT_TRUE(check->isEnabled());
    check->trigger();
    EXPECT_EQ(backend.userChecks, 1);
}

} // namespace
} // namespace quillary::test
