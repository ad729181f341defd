#pragma once

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary::test {

// Sound as it is on a desktop with a sound server: a test runs itself again in a child process
// that reaches a PulseAudio server of its own, with a silent output (a null sink) and a
// microphone that hears a steady tone (a sine source), each the server's default. Every other
// test process reaches no sound server (TestMain points it nowhere); the child is told the
// server's address in kOwnSoundServerVariable, which TestMain then gives to libpulse. A child
// process, because Qt's multimedia asks for the server once and keeps the answer.
inline constexpr auto kOwnSoundServerVariable = "QUILLARY_OWN_SOUND_SERVER";

inline bool onOwnSoundServer()
{
    return !qEnvironmentVariableIsEmpty(kOwnSoundServerVariable);
}

// Runs the test (its full gtest name) in the child on its own server and checks that it
// passed. PulseAudio is a dependency of the tests (scripts/setup installs it): without it the
// test fails, saying so.
inline void runOnOwnSoundServer(const char *testName)
{
    QTemporaryDir dir(testHome() + QStringLiteral("/sound-server-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(QStringLiteral("native"));
    QFile script(dir.filePath(QStringLiteral("server.pa")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The socket comes last: once it is there the sink and the source are too.
    script.write("load-module module-null-sink sink_name=quillary_test_speakers\n"
                 "load-module module-sine-source source_name=quillary_test_microphone frequency=440\n"
                 "set-default-sink quillary_test_speakers\n"
                 "set-default-source quillary_test_microphone\n"
                 "load-module module-native-protocol-unix auth-anonymous=1 socket="
                 + QFile::encodeName(socket) + '\n');
    script.close();

    // Its home, runtime and state folders are the test's, so it reads and leaves nothing of
    // the user's; no session bus.
    QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
        serverEnv.insert(QLatin1String(name), dir.path());
    }
    serverEnv.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir.filePath(QStringLiteral("runtime")));
    serverEnv.insert(QStringLiteral("PULSE_STATE_PATH"), dir.filePath(QStringLiteral("state")));
    serverEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    serverEnv.remove(QStringLiteral("PULSE_SERVER"));
    serverEnv.remove(QString::fromLatin1(kOwnSoundServerVariable));
    QProcess server;
    server.setProcessEnvironment(serverEnv);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                  QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"), QStringLiteral("-F"),
                  script.fileName()});
    ASSERT_TRUE(server.waitForStarted(scaledWait(10000)))
        << "pulseaudio did not start (" << server.errorString().toStdString()
        << "): the tests of sound need PulseAudio installed, as scripts/setup does";
    const bool listening = waitUntil([&] { return QFileInfo::exists(socket) || server.state() == QProcess::NotRunning; },
                                     30000);
    if (!listening || server.state() == QProcess::NotRunning) {
        server.kill();
        server.waitForFinished();
        FAIL() << "pulseaudio did not open its socket:\n" << server.readAll().right(4000).toStdString();
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kOwnSoundServerVariable), QStringLiteral("unix:") + socket);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(testName)});
    const bool finished = child.waitForFinished(scaledWait(100000));
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    server.terminate();
    if (!server.waitForFinished(scaledWait(10000))) {
        server.kill();
        server.waitForFinished();
    }
    ASSERT_TRUE(finished) << output.right(6000).toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.right(6000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << "the child ran no test: " << output.right(2000).toStdString();
}

} // namespace quillary::test
