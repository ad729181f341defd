#include "GuideShots.h"
#include "guide/UpdateCheckDialog.h"
#include "guide/Updater.h"
#include "guide/UpdaterBackend.h"
#include "app/ui/LinkRefusalNotice.h"
#include "platform/DesktopLinks.h"
#include "support/TestSupport.h"

#include "devservice/DevService.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quillary;
using quillary::test::waitUntil;

namespace {

class FeedUpdaterBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev::DevServiceOptions options;
        options.devControls = true;
        service = std::make_unique<dev::DevService>(options);
        ASSERT_TRUE(service->start(0));
    }

    FeedUpdaterBackend::Settings settings(bool allowLoopbackHttp = true)
    {
        FeedUpdaterBackend::Settings s;
        s.feed = QUrl(service->baseUrl().toString() + QStringLiteral("/__dev/update-feed"));
        s.version = QStringLiteral("0.1.0");
        s.build = QStringLiteral("1");
        s.rule.allowLoopbackHttp = allowLoopbackHttp;
        return s;
    }

    void setFeed(const QByteArray &json)
    {
        QNetworkRequest request(QUrl(service->baseUrl().toString() + QStringLiteral("/__dev/update-feed")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = network.post(request, json);
        ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }

    QNetworkAccessManager network;
    std::unique_ptr<dev::DevService> service;
};

} // namespace

TEST_F(FeedUpdaterBackendTest, TheUserCheckShowsUpToDateThenANewerVersionWhosePageOpens)
{
    FeedUpdaterBackend backend(settings(), &network);
    QList<QUrl> opened;
    backend.setOpenUrl([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    UpdateCheckDialog dialog(&backend);
    ASSERT_TRUE(backend.canCheckForUpdates());

    backend.checkForUpdates();
    EXPECT_EQ(dialog.headline(), QStringLiteral("Checking for updates…"));
    EXPECT_FALSE(backend.canCheckForUpdates()) << "one check at a time";
    ASSERT_TRUE(waitUntil([&] { return backend.userCheck()->state != UserUpdateCheck::State::checking; }));
    EXPECT_EQ(backend.userCheck()->state, UserUpdateCheck::State::upToDate);
    EXPECT_EQ(dialog.headline(), QStringLiteral("You’re up to date!"));
    EXPECT_FALSE(dialog.downloadButton()->isVisibleTo(&dialog));
    quillary::test::guideShot(dialog, "update-dialog-up-to-date");

    setFeed(R"({"version":"0.2.0","build":"3"})");
    QSignalSpy found(&backend, &UpdaterBackend::foundValidUpdate);
    backend.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return backend.userCheck()->state != UserUpdateCheck::State::checking; }));
    ASSERT_EQ(backend.userCheck()->state, UserUpdateCheck::State::available);
    EXPECT_EQ(found.count(), 1);
    EXPECT_TRUE(dialog.message().contains(QStringLiteral("Quillary 0.2.0 is available.")));
    ASSERT_TRUE(dialog.downloadButton()->isVisibleTo(&dialog));
    quillary::test::guideShot(dialog, "update-dialog-available");
    dialog.downloadButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().path(), QStringLiteral("/__dev/download"));
}

TEST_F(FeedUpdaterBackendTest, ASilentCheckAnswersTheProbeWithTheNewerVersionOnly)
{
    FeedUpdaterBackend backend(settings(), &network);
    Updater updater(&backend);
    EXPECT_EQ(quillary::test::runTask(updater.probeForUpdate()), std::nullopt);
    setFeed(R"({"version":"0.1.0","build":"2"})");
    EXPECT_EQ(quillary::test::runTask(updater.probeForUpdate()), std::optional<QString>(QStringLiteral("0.1.0")));
    EXPECT_FALSE(backend.userCheck().has_value()) << "a silent check shows nothing";
}

TEST_F(FeedUpdaterBackendTest, FailuresAndRefusedSchemesOfferNothing)
{
    // The production rule refuses a plain http feed: no check can start at all.
    FeedUpdaterBackend strict(settings(false), &network);
    EXPECT_FALSE(strict.canCheckForUpdates());
    Updater strictUpdater(&strict);
    EXPECT_FALSE(strictUpdater.canCheck());

    // A feed that answers with an error.
    FeedUpdaterBackend::Settings missing = settings();
    missing.feed.setPath(QStringLiteral("/__dev/no-such-feed"));
    FeedUpdaterBackend failing(missing, &network);
    failing.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return failing.userCheck()->state != UserUpdateCheck::State::checking; }));
    EXPECT_EQ(failing.userCheck()->state, UserUpdateCheck::State::failed);

    // Closing the dialog while it checks stops the check; nothing pops up afterwards.
    FeedUpdaterBackend cancelled(settings(), &network);
    QSignalSpy cycles(&cancelled, &UpdaterBackend::didFinishUpdateCycle);
    UpdateCheckDialog checking(&cancelled);
    cancelled.checkForUpdates();
    checking.closeButton()->click();
    EXPECT_FALSE(cancelled.userCheck().has_value());
    ASSERT_TRUE(waitUntil([&] { return cycles.count() == 1; }));
    EXPECT_FALSE(cancelled.userCheck().has_value());
    EXPECT_TRUE(cancelled.canCheckForUpdates());
    UpdateCheckDialog dialog(&failing);
    EXPECT_EQ(dialog.headline(), QStringLiteral("Update check failed"));
    quillary::test::guideShot(dialog, "update-dialog-failed");
}

// A feed server that answers at once and then sends its body one byte at a time, each byte
// well within the transfer timeout: only a deadline on the whole check ends it.
TEST_F(FeedUpdaterBackendTest, AFeedDrippedByteByByteEndsTheCheckAtItsDeadline)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> peers;
    QTimer drip;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *peer = server.nextPendingConnection()) {
            peers.append(peer);
            peer->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
        }
    });
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (QTcpSocket *peer : std::as_const(peers)) {
            if (peer->state() == QAbstractSocket::ConnectedState) {
                peer->write(" ");
            }
        }
    });
    drip.start(100);

    FeedUpdaterBackend::Settings dripped = settings();
    dripped.feed = QUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(server.serverPort()));
    dripped.timeoutMs = 1000;
    dripped.deadlineMs = 2000;
    FeedUpdaterBackend backend(dripped, &network);
    QSignalSpy cycles(&backend, &UpdaterBackend::didFinishUpdateCycle);
    UpdateCheckDialog dialog(&backend);
    backend.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return !peers.isEmpty(); }));
    // The body would take 10,000 s at this pace.
    ASSERT_TRUE(waitUntil([&] { return cycles.count() == 1; }, 15000));
    EXPECT_EQ(backend.userCheck()->state, UserUpdateCheck::State::failed);
    EXPECT_EQ(dialog.headline(), QStringLiteral("Update check failed"));
    EXPECT_TRUE(backend.canCheckForUpdates());
}

// "Download" hands the page to the desktop; when no browser can be started the user is told,
// over the dialog, which link did not open.
TEST_F(FeedUpdaterBackendTest, ADownloadPageTheDesktopCannotOpenIsSaidInTheWindow)
{
    installDesktopLinks();
    QList<QUrl> handed;
    bool opens = false;
    DesktopLinks::setOpener([&](const QUrl &url) {
        handed.append(url);
        return opens;
    });
    const auto shownDialog = [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *found = qobject_cast<UpdateCheckDialog *>(widget); found && found->isVisible()) {
                return found;
            }
        }
        for (QWidget *widget : QApplication::allWidgets()) {
            if (auto *found = qobject_cast<UpdateCheckDialog *>(widget); found && found->isVisible()) {
                return found;
            }
        }
        return static_cast<UpdateCheckDialog *>(nullptr);
    };
    const auto notices = [] {
        QList<QMessageBox *> found;
        for (QWidget *widget : QApplication::allWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->objectName() == QLatin1String("linkRefusalNotice") && box->isVisible()) {
                found.append(box);
            }
        }
        return found;
    };
    setFeed(R"({"version":"0.2.0","build":"3"})");
    // The window the check starts from; the app's dialog comes over it and goes when it is done.
    QWidget window;
    window.resize(600, 400);
    window.show();
    FeedUpdaterBackend backend(settings(), &network);
    UpdateCheckDialog::attach(&backend);
    backend.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return backend.userCheck()->state == UserUpdateCheck::State::available; }));
    QPointer<UpdateCheckDialog> dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);

    dialog->downloadButton()->click();
    ASSERT_EQ(handed.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return !dialog; })) << "the dialog closes after Download";
    ASSERT_TRUE(waitUntil([&] { return notices().size() == 1; }));
    QMessageBox *notice = notices().first();
    EXPECT_EQ(notice->parentWidget(), &window) << "over the window that stays";
    EXPECT_EQ(notice->text(), QStringLiteral("No browser or app on this computer could open this link."));
    EXPECT_EQ(notice->informativeText(), handed.first().toDisplayString());
    quillary::test::guideShot(*notice, "update-dialog-link-refused");
    notice->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(waitUntil([&] { return notices().isEmpty(); }));

    // A page that opens says nothing.
    opens = true;
    backend.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return backend.userCheck()->state == UserUpdateCheck::State::available; }));
    dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->downloadButton()->click();
    EXPECT_EQ(handed.size(), 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices().isEmpty());
    DesktopLinks::setOpener({});
    DesktopLinks::setRefusalHandler({});
}
