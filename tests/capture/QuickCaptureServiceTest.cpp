/*
 * Runs the quick capture model against a host built on the fixture's app model, with the
 * development service answering its requests. A test sets a text or drops a file, waits until the
 * capture is no longer busy or saving, then compares the panel's recents with what the service or
 * the queue holds. When the queue or the session has changed behind the capture model, the test
 * calls refresh() before it reads the panel again.
 */
#include "app/LibraryModelFixture.h"
#include "capture/QuickCaptureModel.h"

#include "platform/UserDefaults.h"
#include "sync/APIOpSender.h"
#include "sync/OpReplay.h"

#include <QFile>

namespace quillary {
namespace {

// Quick capture over the real app model, client and queue against the development service.
class QuickCaptureServiceTest : public test::LibraryModelTest {
protected:
    void SetUp() override
    {
        LibraryModelTest::SetUp();
        // The phase is set by hand, without a sign-in flow. The tests need a signed-in session,
        // since signing out takes the session tag away and blocks submitting.
        model().session().setPhase(AppModel::Phase::signedIn);
        host = std::make_shared<AppModelCaptureHost>(&model(), [this] { ++windowsOpened; });
        capture = std::make_unique<QuickCaptureModel>(host, QuickCapturePreferences(defaults), login);
    }
    void TearDown() override
    {
        // The capture model goes before the base teardown, because its host keeps a raw pointer to
        // the app model.
        capture.reset();
        LibraryModelTest::TearDown();
    }

    QString statusText(int index) const
    {
        return capture->status(capture->recents().at(index), QDateTime::currentDateTimeUtc()).text();
    }
    bool serviceHasUrl(const QString &url)
    {
        for (const dev::DevItem &item : service().state().items) {
            if (item.url == url) {
                return true;
            }
        }
        return false;
    }

    QTemporaryDir files;
    // Reads the path of files in its initializer, so files must stay declared above it.
    UserDefaults defaults{files.filePath(QStringLiteral("defaults.ini"))};
    std::shared_ptr<LoginItemControlling> login = std::make_shared<MainAppLoginItem>(QStringLiteral("/usr/bin/true"));
    std::shared_ptr<AppModelCaptureHost> host;
    std::unique_ptr<QuickCaptureModel> capture;
    int windowsOpened = 0;
};

TEST_F(QuickCaptureServiceTest, ALinkAndAFileArriveInTheLibrary)
{
    ASSERT_EQ(host->sessionTag(), QStringLiteral("session-") + QString::number(model().session().sessionGeneration()));
    capture->setText(QStringLiteral("https://example.com/quick"));
    capture->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !capture->busy(); }));
    EXPECT_EQ(capture->notice()->text, QStringLiteral("Saved to Quillary"));
    ASSERT_TRUE(capture->recents()[0].itemId.has_value());
    EXPECT_TRUE(serviceHasUrl(QStringLiteral("https://example.com/quick")));
    EXPECT_NE(statusText(0), QStringLiteral("Saving…"));

    const QString path = files.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Some notes worth keeping for later reading.");
    file.close();
    capture->receiveDrop({QUrl::fromLocalFile(path)}, std::nullopt);
    // The newest capture sits at index 0. A count of two alone could be reached while the file is
    // still uploading, so the phase must have left saving as well.
    ASSERT_TRUE(test::waitUntil([&] { return capture->recents().size() == 2 && capture->recents()[0].phase != QuickCaptureRecent::Phase::saving; }));
    EXPECT_EQ(capture->recents()[0].phase, QuickCaptureRecent::Phase::saved);
    EXPECT_EQ(requestCount("POST", "/api/uploads/finalize-document"), 1);
}

// Offline, a link waits in the queue; it shows as sent only once a replay took it out.
TEST_F(QuickCaptureServiceTest, AQueuedLinkBecomesSentOnlyAfterTheQueueSendsIt)
{
    goOffline();
    capture->setText(QStringLiteral("https://example.com/later"));
    capture->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !capture->busy(); }));
    ASSERT_EQ(capture->recents().size(), 1);
    EXPECT_EQ(statusText(0), QStringLiteral("Waiting to send"));
    EXPECT_EQ(capture->notice(), std::nullopt);
    ASSERT_EQ(queue().ops().size(), 1);

    service().resumeListening();
    // The service is reachable again but nothing has been replayed, so a refresh must not change
    // the status.
    capture->refresh();
    EXPECT_EQ(statusText(0), QStringLiteral("Waiting to send"));

    queue().resume();
    APIOpSender sender(client());
    test::runTask(OpReplay::replay(queue(), sender, &store(), true));
    ASSERT_TRUE(queue().ops().isEmpty());
    EXPECT_TRUE(serviceHasUrl(QStringLiteral("https://example.com/later")));
    capture->refresh();
    EXPECT_EQ(statusText(0), QStringLiteral("Sent"));
}

TEST_F(QuickCaptureServiceTest, SigningOutEmptiesThePanelAtTheNextRefresh)
{
    // A link: a note's text is saved in the background after the capture ends.
    capture->setText(QStringLiteral("https://example.com/before-sign-out"));
    capture->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !capture->busy(); }));
    ASSERT_EQ(capture->recents().size(), 1);
    model().sessionFlow().signOut();
    EXPECT_EQ(host->sessionTag(), std::nullopt);
    capture->refresh();
    EXPECT_TRUE(capture->recents().isEmpty());
    // This is a well-formed link, so the refusal comes from the missing session and not from the
    // text.
    capture->setText(QStringLiteral("https://example.com"));
    EXPECT_FALSE(capture->canSubmit());
}

} // namespace
} // namespace quillary
