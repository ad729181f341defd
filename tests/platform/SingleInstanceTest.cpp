/*
 * Checks that the first start on a socket path becomes its owner, and that later starts on the
 * same path hand over their links and activation token and report that they forwarded them. The
 * tests start the owner first and keep it alive, because a start's role depends on whether someone
 * already listens. Owner and later starts share one process and thread, so the tests wait on
 * signal spies, which run the event loop, to see what arrived. The remaining tests cover the
 * socket's permissions, the folder chosen for it, a socket file left behind and an oversized
 * message.
 */
#include "platform/SingleInstance.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace quillary {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString runtime = test::testHome() + QStringLiteral("/runtime");
        // The running test's name goes into the path, so no test meets another's socket. The path
        // has to fit in sockaddr_un::sun_path, so a long test name uses up room that the home
        // folder also needs.
        name = runtime + QStringLiteral("/quillary-") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
            + QStringLiteral(".sock");
    }

    QString name;
};

TEST_F(SingleInstanceTest, SecondStartForwardsItsLinksToTheOwner)
{
    SingleInstance first(name);
    ASSERT_EQ(first.start({}), SingleInstance::Role::owner);
    // One spy collects the deliveries of all the later starts below, so the indexes 0, 1 and 2
    // follow the order of those starts.
    QSignalSpy received(&first, &SingleInstance::urlsReceived);

    SingleInstance second(name);
    EXPECT_EQ(second.start({QStringLiteral("quillarymac://library?chat=1&select=ID"), QStringLiteral("quillarymac://Home")}),
              SingleInstance::Role::forwarded);
    ASSERT_TRUE(received.wait(3000));
    EXPECT_EQ(received.at(0).at(0).toStringList(),
              (QStringList{QStringLiteral("quillarymac://library?chat=1&select=ID"), QStringLiteral("quillarymac://Home")}));

    // A start without a link still reaches the owner, with nothing to open.
    SingleInstance third(name);
    EXPECT_EQ(third.start({}), SingleInstance::Role::forwarded);
    ASSERT_TRUE(received.wait(3000));
    EXPECT_EQ(received.at(1).at(0).toStringList(), QStringList());

    // Line breaks inside an argument cannot split it into two links.
    SingleInstance fourth(name);
    EXPECT_EQ(fourth.start({QStringLiteral("quillarymac://ho\nme")}), SingleInstance::Role::forwarded);
    ASSERT_TRUE(received.wait(3000));
    // The break is dropped and not replaced, so "ho\nme" arrives as "home" in a list of one.
    EXPECT_EQ(received.at(2).at(0).toStringList(), QStringList{QStringLiteral("quillarymac://home")});
}

TEST_F(SingleInstanceTest, SocketIsPrivateToTheUser)
{
    SingleInstance owner(name);
    ASSERT_EQ(owner.start({}), SingleInstance::Role::owner);
    const QFileInfo info(name);
    ASSERT_TRUE(info.exists());
    // Only the read and write bits of group and others are masked. On Linux, connecting to a
    // socket file needs write permission on it.
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(SingleInstance::defaultServerName().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
}

// Without a runtime folder of the user's own, the channel must not fall back to a fixed name
// in a folder others can write to: whoever listens there first receives the user's links.
TEST_F(SingleInstanceTest, WithoutAPrivateRuntimeFolderTheChannelStaysInAFolderOfTheUsersOwn)
{
    // The environment belongs to the whole process and other tests read these variables, so both
    // values are put back at the end.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    const QString shared = test::testHome() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    // 01777 is the mode of a usual /tmp: anyone may create entries, and the sticky bit limits who
    // may remove them. It is set with chmod because the umask would take bits away at creation.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    // What the runtime folder's stand-in in the temporary folder would be, made by someone else's rules.
    const QString userName = qEnvironmentVariable("USER", QStringLiteral("root"));
    // A server name placed in one of these folders would start with the shared path, which the
    // prefix check in the loop rejects.
    for (const QString &planted : {shared + QStringLiteral("/runtime-") + userName, shared + QStringLiteral("/runtime-root")}) {
        QDir().mkpath(planted);
        ::chmod(QFile::encodeName(planted).constData(), 0777);
    }
    const QString open = shared + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    // The target itself is private (0700), so a check that followed the link would accept it. Only
    // looking at the link itself tells this case apart.
    const QString privateTarget = test::testHome() + QStringLiteral("/private-target");
    ASSERT_TRUE(QDir().mkpath(privateTarget));
    ASSERT_EQ(::chmod(QFile::encodeName(privateTarget).constData(), 0700), 0);
    const QString link = shared + QStringLiteral("/link");
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(privateTarget, link));

    struct Case {
        const char *what;
        // nullopt removes the variable, while an empty string leaves it set without a value; the
        // two are separate cases.
        std::optional<QString> runtime;
    };
    const std::vector<Case> cases = {
        {"unset", std::nullopt},
        {"empty", QString()},
        {"open to others", open},
        {"missing", shared + QStringLiteral("/missing")},
        {"a link another user could turn", link},
        {"a plain file", shared + QStringLiteral("/file")},
    };
    // The case list holds only paths, so the plain file has to be created before the loop. The
    // "missing" path is left unmade on purpose.
    QFile file(shared + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // With the temporary folder pointing at the shared one, a fallback to it also fails the prefix
    // check, even in the cases where the runtime variable is unset or empty.
    qputenv("TMPDIR", QFile::encodeName(shared));
    for (const Case &c : cases) {
        if (c.runtime) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(*c.runtime));
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
        // The name has to follow the environment at each call. A value kept from an earlier call
        // would fail the last check of this test, which expects the restored runtime folder.
        const QString server = SingleInstance::defaultServerName();
        ASSERT_FALSE(server.isEmpty()) << c.what;
        EXPECT_FALSE(server.startsWith(shared)) << c.what << ": " << server.toStdString();
        const QString folder = QFileInfo(server).path();
        struct stat status {};
        // lstat does not follow links, so a folder that is itself a link fails the directory check
        // below. The folder must also exist by the time the name is returned, before any start.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0) << c.what;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << c.what;
        EXPECT_EQ(status.st_uid, ::geteuid()) << c.what;
        EXPECT_EQ(status.st_mode & 0777, 0700u) << c.what;

        // The app's own start works there, and a second start reaches it.
        SingleInstance owner(server);
        // Both instances end with the iteration. Several cases may give the same path, and each
        // must again find no owner there.
        ASSERT_EQ(owner.start({}), SingleInstance::Role::owner) << c.what;
        SingleInstance later(server);
        EXPECT_EQ(later.start({}), SingleInstance::Role::forwarded) << c.what;
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing, so each state is restored as it was.
    if (savedTemp.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", savedTemp);
    }
    // A private runtime folder is used as it is.
    EXPECT_EQ(SingleInstance::defaultServerName(), QString::fromLocal8Bit(savedRuntime) + QStringLiteral("/quillary.sock"));
}

TEST_F(SingleInstanceTest, SocketLeftByADeadOwnerIsTakenOver)
{
    // A bound socket file whose process is gone: nobody accepts on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    // Strictly less leaves room for the terminating zero, which the zeroed address supplies
    // because memcpy copies the path without one.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // bind creates the socket file and close does not remove it. Without a listener, a connection
    // to it is refused although the file exists.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(name));

    SingleInstance next(name);
    EXPECT_EQ(next.start({QStringLiteral("quillarymac://home")}), SingleInstance::Role::owner);
    QSignalSpy received(&next, &SingleInstance::urlsReceived);
    SingleInstance later(name);
    EXPECT_EQ(later.start({QStringLiteral("quillarymac://map")}), SingleInstance::Role::forwarded);
    ASSERT_TRUE(received.wait(3000));
    // The first delivery is the later start's link: the link that the new owner was started with
    // does not come back through this signal.
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("quillarymac://map")});
}

// The leave to take the keyboard the desktop gave a later start reaches the owner with its
// links (with none too), and is never taken for a link.
TEST_F(SingleInstanceTest, ALaterStartHandsOverItsActivationToken)
{
    SingleInstance owner(name);
    ASSERT_EQ(owner.start({}), SingleInstance::Role::owner);
    QSignalSpy requests(&owner, &SingleInstance::requestReceived);
    QSignalSpy links(&owner, &SingleInstance::urlsReceived);
    struct Case {
        QStringList urls;
        QString token;
        QString received;
    };
    const QList<Case> cases{{{QStringLiteral("quillarymac://new-note")}, QStringLiteral("launcher-42_TIME9876"), QStringLiteral("launcher-42_TIME9876")},
                            {{}, QStringLiteral("token-without-link"), QStringLiteral("token-without-link")},
                            {{QStringLiteral("quillarymac://home")}, QString(), QString()},
                            {{QStringLiteral("quillarymac://map")}, QStringLiteral("split\ninto-lines"), QStringLiteral("splitinto-lines")}};
    for (const Case &one : cases) {
        SCOPED_TRACE(one.token.toStdString());
        // Each start adds one entry to both spies, so the count before it is the index of its
        // delivery in either.
        const qsizetype before = requests.size();
        SingleInstance later(name);
        ASSERT_EQ(later.start(one.urls, one.token), SingleInstance::Role::forwarded);
        // QSignalSpy::wait() only notices signals emitted while it runs, so a request that came in
        // during start() is looked for first.
        ASSERT_TRUE(requests.size() > before || requests.wait(3000));
        EXPECT_EQ(requests.at(before).at(0).toStringList(), one.urls);
        EXPECT_EQ(requests.at(before).at(1).toString(), one.received);
        EXPECT_EQ(links.at(before).at(0).toStringList(), one.urls);
    }
}

TEST_F(SingleInstanceTest, OversizedMessageIsCutOffWithoutDelivery)
{
    SingleInstance owner(name);
    ASSERT_EQ(owner.start({}), SingleInstance::Role::owner);
    QSignalSpy received(&owner, &SingleInstance::urlsReceived);
    QLocalSocket peer;
    peer.connectToServer(name);
    ASSERT_TRUE(peer.waitForConnected(1000));
    QSignalSpy closed(&peer, &QLocalSocket::disconnected);
    // The message is 1024 bytes over the limit and holds no line break. The owner has to hang up
    // on size alone, without waiting for the message to end.
    peer.write(QByteArray(SingleInstance::maxMessageBytes + 1024, 'x'));
    EXPECT_TRUE(closed.wait(3000));
    EXPECT_EQ(received.size(), 0);
}

} // namespace
} // namespace quillary
