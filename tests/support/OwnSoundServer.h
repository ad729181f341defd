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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

struct OwnSoundServerRun {
    // How many times the child runs, one after the other, on the same server; each must pass.
    int runs = 1;
    // While the child runs, the server sends it news all the time: the default microphone and
    // its volume change over and over (as a desktop's do when the user plugs in a headset or
    // moves a volume slider), each change announced to every client that listens. About a
    // thousand changes a second (fewer where tests run slower), which a client keeps up with:
    // a server that sends faster than its client reads only buries the client's own requests
    // (they time out, the microphone is "not found" and a start waits for minutes under the
    // sanitizers), while this pace keeps the client's sound thread busy at any moment.
    bool news = false;
};

// Writes commands to the server's command socket at a steady pace, until stopped.
class OwnSoundServerNews {
public:
    explicit OwnSoundServerNews(const QString &socket)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket);
        if (m_fd < 0 || path.size() >= qsizetype(sizeof address.sun_path)) {
            return;
        }
        std::copy(path.begin(), path.end(), address.sun_path);
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            return;
        }
        m_connected = true;
        m_thread = std::thread([this] {
            static constexpr const char *commands[] = {
                "set-default-source quillary_test_speakers.monitor\n", "set-source-volume quillary_test_microphone 30000\n",
                "set-default-source quillary_test_microphone\n", "set-source-volume quillary_test_microphone 40000\n"};
            char answers[4096];
            for (unsigned i = 0; !m_stop.load();) {
                // At the pace above; waiting, without spinning, while the server is behind.
                pollfd watch = {m_fd, POLLIN | POLLOUT, 0};
                if (::poll(&watch, 1, 50) <= 0) {
                    continue;
                }
                if (watch.revents & POLLIN) {
                    while (::recv(m_fd, answers, sizeof answers, 0) > 0) {
                    }
                }
                if (watch.revents & (POLLERR | POLLHUP)) {
                    return;
                }
                if (watch.revents & POLLOUT) {
                    const char *command = commands[i++ % std::size(commands)];
                    [[maybe_unused]] const ssize_t sent = ::send(m_fd, command, std::strlen(command), MSG_NOSIGNAL);
                    std::this_thread::sleep_for(m_pause);
                }
            }
        });
    }
    ~OwnSoundServerNews()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool connected() const { return m_connected; }

private:
    int m_fd = -1;
    bool m_connected = false;
    const std::chrono::microseconds m_pause{1000 * scaledWait(1)};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs the test (its full gtest name) in the child on its own server and checks that it
// passed. PulseAudio is a dependency of the tests (scripts/setup installs it): without it the
// test fails, saying so.
inline void runOnOwnSoundServer(const char *testName, OwnSoundServerRun run = {})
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
                 "load-module module-cli-protocol-unix socket="
                 + QFile::encodeName(dir.filePath(QStringLiteral("commands"))) + "\n"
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

    std::optional<OwnSoundServerNews> news;
    if (run.news) {
        news.emplace(dir.filePath(QStringLiteral("commands")));
    }
    const auto stopServer = [&server] {
        server.terminate();
        if (!server.waitForFinished(scaledWait(10000))) {
            server.kill();
            server.waitForFinished();
        }
    };
    if (news && !news->connected()) {
        news.reset();
        stopServer();
        FAIL() << "the sound server's command socket did not answer";
    }

    for (int i = 0; i < run.runs; ++i) {
        SCOPED_TRACE(::testing::Message() << "run " << i + 1 << " of " << run.runs);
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
        EXPECT_TRUE(finished) << output.right(6000).toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.right(3000).toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.right(6000).toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << "the child ran no test: " << output.right(2000).toStdString();
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    news.reset();
    stopServer();
}

} // namespace quillary::test
