/*
 * Checks how quick capture keeps its preferences and how opening at login is stored as an
 * autostart entry. The preference tests write through a defaults file in a temporary folder and
 * read it back, once through a second instance. The autostart tests redirect XDG_CONFIG_HOME, from
 * which the entry's path is built, and then compare what the login item reports with the file on
 * disk. The last table checks the text of the entry without writing it.
 */
#include "capture/LoginItemControlling.h"
#include "capture/QuickCapturePreferences.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillary {
namespace {

// The order of the members matters: the defaults need the folder's path, and the preferences work
// on the defaults.
class PreferencesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    QuickCapturePreferences prefs{defaults};
};

TEST_F(PreferencesTest, AbsentKeysGiveTheDefaults)
{
    EXPECT_TRUE(prefs.showInMenuBar());
    EXPECT_FALSE(prefs.savedOnce());
    EXPECT_FALSE(prefs.loginSuggestionAnswered());
}

TEST_F(PreferencesTest, ShowInMenuBarThatIsNotABooleanCountsAsTrue)
{
    // The value is stored after prefs was built, so the getter has to read the defaults at each
    // call. Text that is no boolean must not hide the menu bar icon; a real false does.
    defaults.setValue(QuickCapturePreferences::kShowInMenuBarKey, QStringLiteral("sometimes"));
    EXPECT_TRUE(prefs.showInMenuBar());
    defaults.setValue(QuickCapturePreferences::kShowInMenuBarKey, false);
    EXPECT_FALSE(prefs.showInMenuBar());
}

TEST_F(PreferencesTest, MarksAreStoredAndSurviveAReopen)
{
    prefs.markSavedOnce();
    prefs.markLoginSuggestionAnswered();
    // The second instance reads the file, so the marks must be written out before it opens.
    defaults.sync();
    UserDefaults reopened(dir.filePath(QStringLiteral("defaults.ini")));
    const QuickCapturePreferences again(reopened);
    EXPECT_TRUE(again.savedOnce());
    EXPECT_TRUE(again.loginSuggestionAnswered());
}

// Points the XDG config home at a temporary folder for one test.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = qgetenv("XDG_CONFIG_HOME");
        // qgetenv() returns an empty value for an unset variable too. This flag tells the two
        // apart, so that TearDown() removes a variable that was not there instead of leaving it
        // set but empty.
        m_hadValue = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }
    void TearDown() override
    {
        if (m_hadValue) {
            qputenv("XDG_CONFIG_HOME", m_saved);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }

    QString entry() const { return config.filePath(QStringLiteral("autostart/quillary.desktop")); }

    QTemporaryDir config;

private:
    QByteArray m_saved;
    bool m_hadValue = false;
};

TEST_F(AutostartTest, TurningOnWritesAPrivateEntryAndTurningOffRemovesIt)
{
    MainAppLoginItem item(QStringLiteral("/opt/quillary/bin/quillary"));
    EXPECT_EQ(MainAppLoginItem::entryPath(), entry());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.needsApproval());

    item.setEnabled(true);
    ASSERT_TRUE(QFileInfo::exists(entry()));
    EXPECT_TRUE(item.isEnabled());
    EXPECT_FALSE(item.needsApproval());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(entry()).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner read and
    // write and gives nobody else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The line breaks on both sides make sure that the key fills a whole line and is not part of
    // another one.
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/quillary/bin/quillary\"\n"));
    file.close();

    // Turning on twice rewrites the entry in place.
    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());

    item.setEnabled(false);
    EXPECT_FALSE(QFileInfo::exists(entry()));
    EXPECT_FALSE(item.isEnabled());
    // Turning off what is off is no failure.
    EXPECT_NO_THROW(item.setEnabled(false));
}

TEST_F(AutostartTest, AnEntryHiddenByTheDesktopCountsAsOff)
{
    // QFile does not create missing folders, so the autostart folder has to exist before the entry
    // is written.
    QDir().mkpath(config.filePath(QStringLiteral("autostart")));
    for (const char *hidden : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        QFile file(entry());
        // Truncating removes the key of the previous pass, so each of the two keys is shown to
        // turn the entry off by itself.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Desktop Entry]\nType=Application\nExec=quillary\n");
        file.write(hidden);
        file.write("\n");
        file.close();
        EXPECT_FALSE(MainAppLoginItem(QStringLiteral("quillary")).isEnabled()) << hidden;
    }
}

TEST_F(AutostartTest, AnUnwritableConfigFolderThrows)
{
    // A plain file takes the name the autostart folder needs, so the folder can't be created.
    // Unlike removed permissions, this also stops a test run as root.
    QFile blocker(config.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MainAppLoginItem item(QStringLiteral("/usr/bin/quillary"));
    EXPECT_THROW(item.setEnabled(true), LoginItemError);
    EXPECT_FALSE(item.isEnabled());
}

TEST(AutostartEntryText, ExecArgumentIsQuotedByTheDesktopEntryRules)
{
    struct Row {
        const char *path;
        const char *exec;
    };
    // Two escapes apply in turn. Inside the quotes a backslash goes before a dollar sign,
    // backtick, quote or backslash; then each backslash is doubled, as in any string value of a
    // desktop entry. So $x becomes \$x and then \\$x, and a single backslash ends up as four. A
    // percent sign is doubled because it would otherwise start a field code.
    const Row rows[] = {
        {"/usr/bin/quillary", R"(Exec="/usr/bin/quillary")"},
        {"/home/a b/quillary", R"(Exec="/home/a b/quillary")"},
        {"/home/$x/`q`/\"q\"", R"(Exec="/home/\\$x/\\`q\\`/\\"q\\"")"},
        {"/home/100%/q", R"(Exec="/home/100%%/q")"},
        {"/home/back\\slash/q", R"(Exec="/home/back\\\\slash/q")"},
    };
    for (const Row &row : rows) {
        const QByteArray text = MainAppLoginItem::entryText(QString::fromUtf8(row.path));
        EXPECT_TRUE(text.contains(QByteArray("\n") + row.exec + "\n")) << row.path << "\n" << text.constData();
    }
    // A line break in the path would end the Exec line and start a second key, so the path is
    // refused instead of escaped.
    EXPECT_THROW(MainAppLoginItem::entryText(QStringLiteral("/tmp/a\nExec=evil")), LoginItemError);
}

} // namespace
} // namespace quillary
