#include "platform/SingleInstance.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace quillary {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString runtime = test::testHome() + QStringLiteral("/runtime");
        name = runtime + QStringLiteral("/quillary-") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
            + QStringLiteral(".sock");
    }

    QString name;
};

TEST_F(SingleInstanceTest, SecondStartForwardsItsLinksToTheOwner)
{
    SingleInstance first(name);
    ASSERT_EQ(first.start({}), SingleInstance::Role::owner);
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
    EXPECT_EQ(received.at(2).at(0).toStringList(), QStringList{QStringLiteral("quillarymac://home")});
}

TEST_F(SingleInstanceTest, SocketIsPrivateToTheUser)
{
    SingleInstance owner(name);
    ASSERT_EQ(owner.start({}), SingleInstance::Role::owner);
    const QFileInfo info(name);
    ASSERT_TRUE(info.exists());
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(SingleInstance::defaultServerName().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
}

TEST_F(SingleInstanceTest, SocketLeftByADeadOwnerIsTakenOver)
{
    // A bound socket file whose process is gone: nobody accepts on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(name));

    SingleInstance next(name);
    EXPECT_EQ(next.start({QStringLiteral("quillarymac://home")}), SingleInstance::Role::owner);
    QSignalSpy received(&next, &SingleInstance::urlsReceived);
    SingleInstance later(name);
    EXPECT_EQ(later.start({QStringLiteral("quillarymac://map")}), SingleInstance::Role::forwarded);
    ASSERT_TRUE(received.wait(3000));
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("quillarymac://map")});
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
    peer.write(QByteArray(SingleInstance::maxMessageBytes + 1024, 'x'));
    EXPECT_TRUE(closed.wait(3000));
    EXPECT_EQ(received.size(), 0);
}

} // namespace
} // namespace quillary
