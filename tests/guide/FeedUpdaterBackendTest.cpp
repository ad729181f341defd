#include "GuideShots.h"
#include "guide/UpdateCheckDialog.h"
#include "guide/Updater.h"
#include "guide/UpdaterBackend.h"
#include "app/ui/LinkRefusalNotice.h"
#include "app/ui/Theme.h"
#include "platform/DesktopLinks.h"
#include "support/OwnXServer.h"
#include "support/TestSupport.h"

#include "devservice/DevService.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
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

QList<LinkRefusalNotice *> shownRefusalNotices()
{
    QList<LinkRefusalNotice *> found;
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *notice = qobject_cast<LinkRefusalNotice *>(widget); notice && notice->isVisible()) {
            found.append(notice);
        }
    }
    return found;
}

UpdateCheckDialog *shownUpdateDialog()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *found = qobject_cast<UpdateCheckDialog *>(widget); found && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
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
    const auto notices = shownRefusalNotices;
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
    LinkRefusalNotice *notice = notices().first();
    EXPECT_EQ(notice->parentWidget(), &window) << "over the window that stays";
    EXPECT_EQ(notice->title(), QStringLiteral("Couldn’t open the link"));
    EXPECT_EQ(notice->text(), QStringLiteral("No browser or app on this computer could open this link."));
    EXPECT_EQ(notice->link(), handed.first().toDisplayString());
    // The dark sheet's look, not the desktop's stock message box.
    const QImage look = notice->grab().toImage();
    EXPECT_EQ(QColor(look.pixel(look.width() / 2, 6)), Theme::surface);
    EXPECT_EQ(QColor(look.pixel(look.width() - 6, look.height() / 2)), Theme::surface);
    quillary::test::guideShot(*notice, "update-dialog-link-refused");
    notice->okButton()->click();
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

// The desktop's opener runs and finds nothing to open the page with (xdg-open without a browser
// behind it says "no method available" and exits 3), or opens it, or is not there at all: the
// user hears of each page that did not open, and of no other.
TEST_F(FeedUpdaterBackendTest, ThePageTheDesktopsOpenerCouldNotOpenIsSaidInTheWindow)
{
    // On an X server, where Qt's own desktop services are those of a Linux desktop.
    if (!test::inOwnXServer()) {
        test::runOnOwnXServer("FeedUpdaterBackendTest.ThePageTheDesktopsOpenerCouldNotOpenIsSaidInTheWindow");
        return;
    }
    // No browser named by the environment either.
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    installDesktopLinks();
    const QByteArray path = qgetenv("PATH");
    const struct {
        const char *name;
        const char *opener; // the fake xdg-open's script; none: no opener on the PATH
        bool refused;
    } cases[] = {
        {"no method", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", true},
        {"opened", "exit 0\n", false},
        {"no opener", nullptr, true},
    };
    setFeed(R"({"version":"0.2.0","build":"3"})");
    QWidget window;
    window.resize(600, 400);
    window.show();
    FeedUpdaterBackend backend(settings(), &network);
    UpdateCheckDialog::attach(&backend);
    for (const auto &run : cases) {
        SCOPED_TRACE(run.name);
        QTemporaryDir bin;
        const QString handed = bin.filePath(QStringLiteral("handed"));
        if (run.opener) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(handed) + "'\n" + run.opener);
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Only the fake (or nothing) is found: no opener, browser or mime default of the host.
        qputenv("PATH", QFile::encodeName(bin.path()));
        backend.checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return backend.userCheck()->state == UserUpdateCheck::State::available; }));
        const QUrl page = backend.userCheck()->downloadPage;
        QPointer<UpdateCheckDialog> dialog = shownUpdateDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->downloadButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !dialog; }));
        if (run.opener) {
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(handed); }));
            ASSERT_TRUE(waitUntil([] { return QCoreApplication::instance()->findChildren<QProcess *>(QStringLiteral("desktopLinkOpener")).isEmpty(); }));
            QFile seen(handed);
            ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
            EXPECT_EQ(seen.readAll(), page.toEncoded());
        }
        qputenv("PATH", path);
        if (run.refused) {
            ASSERT_TRUE(waitUntil([] { return shownRefusalNotices().size() == 1; }));
            EXPECT_EQ(shownRefusalNotices().first()->link(), page.toDisplayString());
            shownRefusalNotices().first()->okButton()->click();
            ASSERT_TRUE(waitUntil([] { return shownRefusalNotices().isEmpty(); }));
        } else {
            QCoreApplication::processEvents();
            EXPECT_TRUE(shownRefusalNotices().isEmpty());
        }
    }
    DesktopLinks::setOpener({});
    DesktopLinks::setRefusalHandler({});
}

// Without the focus (no window manager gave it any) the app's window is still the one the
// dialog opens over: centred on it, not on the screen.
TEST_F(FeedUpdaterBackendTest, TheUpdateDialogOpensCentredOnTheWindow)
{
    setFeed(R"({"version":"0.2.0","build":"3"})");
    QWidget window;
    window.setGeometry(20, 30, 500, 360);
    window.show();
    QApplication::setActiveWindow(nullptr);
    FeedUpdaterBackend backend(settings(), &network);
    UpdateCheckDialog::attach(&backend);
    backend.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return shownUpdateDialog() != nullptr; }));
    QPointer<UpdateCheckDialog> dialog = shownUpdateDialog();
    EXPECT_EQ(dialog->parentWidget(), &window);
    const QPoint offCentre = dialog->frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4) << offCentre.x() << "," << offCentre.y();
    dialog->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog; }));
}

// The update dialog is one of the app's dark sheets, as the link notice is: a dark surface
// inside an edge of its own (nothing else frames it without a window manager), capsule buttons
// rather than the stock square ones, and modal over the window it belongs to.
TEST_F(FeedUpdaterBackendTest, TheUpdateDialogWearsTheDarkSheetLook)
{
    setFeed(R"({"version":"0.2.0","build":"3"})");
    QWidget window;
    window.resize(600, 400);
    window.show();
    FeedUpdaterBackend backend(settings(), &network);
    UpdateCheckDialog dialog(&backend, &window);
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    backend.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return backend.userCheck()->state == UserUpdateCheck::State::available; }));
    dialog.show();
    QCoreApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    quillary::test::guideShot(dialog, "update-dialog-dark");
    const int middle = shot.height() / 2;
    EXPECT_EQ(shot.pixelColor(0, middle).rgb(), Theme::lineStrong.rgb()) << "the left edge";
    EXPECT_EQ(shot.pixelColor(shot.width() - 1, middle).rgb(), Theme::lineStrong.rgb()) << "the right edge";
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 0).rgb(), Theme::lineStrong.rgb()) << "the top edge";
    EXPECT_EQ(shot.pixelColor(8, 8).rgb(), Theme::surface.rgb()) << "the surface";
    for (QPushButton *button : {dialog.closeButton(), dialog.downloadButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        ASSERT_TRUE(button->isVisible());
        const QRect place(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_GE(place.height(), 36);
        // A capsule: its corner shows the sheet; inside, a dark fill or the accent.
        EXPECT_EQ(shot.pixelColor(place.topLeft() + QPoint(1, 1)).rgb(), Theme::surface.rgb());
        const QColor fill = shot.pixelColor(place.center().x(), place.top() + 3);
        EXPECT_TRUE(fill.rgb() == Theme::canvas.rgb() || fill.rgb() == Theme::accent.rgb()) << fill.name().toStdString();
    }
}
