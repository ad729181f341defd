#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test process gets its own empty XDG folders, the offscreen platform, and the switch
// that keeps crash reporting off, before Qt reads any of them.
int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillary-test-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    for (const char *sub : {"data", "config", "cache", "runtime"}) {
        QDir().mkpath(home.path() + QLatin1Char('/') + QLatin1String(sub));
    }
    qputenv("QUILLARY_TEST_HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Nothing of the host's desktop either: the user's home is the test's, no session bus (no
    // notification daemon, no settings portal; a bogus address also keeps libdbus from
    // launching a bus), no sound server (libpulse connects to the named server alone and
    // never starts one), no desktop or platform theme that would change fonts, palette or
    // the openers of links. A test that means to have one of these sets it up itself.
    qputenv("HOME", root + "/home");
    QDir().mkpath(home.path() + QStringLiteral("/home"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/runtime/no-session-bus");
    // The child of a test that starts a sound server of its own (OwnSoundServer.h) reaches that one.
    const QByteArray ownSoundServer = qgetenv("QUILLARY_OWN_SOUND_SERVER");
    qputenv("PULSE_SERVER", ownSoundServer.isEmpty() ? "unix:" + root + "/runtime/no-sound-server" : ownSoundServer);
    for (const char *name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                             "XDG_MENU_PREFIX", "BROWSER", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR",
                             "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI", "WAYLAND_DISPLAY",
                             "PULSE_COOKIE", "PIPEWIRE_REMOTE"}) {
        qunsetenv(name);
    }
    qputenv("XCTestConfigurationFilePath", "");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qunsetenv("QUILLARY_BASE_URL");
    // Pages that embed the web engine (the map page, the video player) run in tests as root in
    // containers and without a GPU.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-dev-shm-usage");
    }

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
