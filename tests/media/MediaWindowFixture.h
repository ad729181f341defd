#pragma once

// The signed-in window with the media surfaces over the development service, for the media
// window tests with and without web pages.
#include "../window/shell/ShellFixture.h"

#include "api/APIClient.h"
#include "app/model/MediaPlayerPort.h"
#include "app/ui/UiShots.h"
#include "item/ItemDetail.h"
#include "media/AudioBar.h"
#include "media/AudioDock.h"
#include "media/FloatingCard.h"
#include "media/MediaPlayer.h"
#include "media/MediaPlayerPortImpl.h"
#include "media/Playback.h"
#include "media/QuillaryPlayerView.h"
#include "media/WebPageFactory.h"
#include "media/WebView.h"
#include "media/YouTubeController.h"
#include "window/AppMenus.h"
#include "window/MapView.h"
#include "library/LibraryFrame.h"
#include "platform/BundleInfo.h"
#include "devservice/MediaRoutes.h"
#include "multimedia/AudioVideoPlayer.h"
#include "support/OwnXServer.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QWindow>

namespace quillary::test {

namespace {

inline QByteArray mediaFixture(const char *name)
{
    QFile file(QStringLiteral(QUILLARY_MEDIA_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// How long a wait for the media engine or the web engine may last: both start processes and
// pipelines that take many times longer on a loaded machine. A wait ends as soon as what it
// waits for is there.
constexpr int kEngineWait = 60000;

// The messages of a GL surface or context that cannot be made current.
inline QStringList g_glFailures;
inline QtMessageHandler g_previousHandler = nullptr;

inline void collectGlFailures(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("Failed to make context current")) || message.contains(QLatin1String("non-opengl surface"))) {
        g_glFailures.append(message);
    }
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    }
}

} // namespace

// A signed-in shell whose shared players talk to the same development service.
class MediaWindowTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        BundleInfo::shared().replaceForTesting({{QString::fromLatin1(BundleInfo::kBaseURL), service().baseUrl().toString()}});
        runTask(APIClient::shared().signIn(service().options().demoEmail, service().options().demoPassword));
        signInModel();
        MediaPlayerPort::install(&MediaPlayerPortImpl::shared());
    }

    void TearDown() override
    {
        Playback::shared().stop();
        YouTubeController::shared().stopAll();
        // The pages' requests and store work end before the pages go, and the pages go before
        // the players' port does.
        ShellTest::TearDown();
        MediaPlayerPort::install(nullptr);
        BundleInfo::shared().restore();
    }

    // An item made from an uploaded file, which the service's media address then serves.
    QString addUpload(const QString &id, const QString &kind, const QByteArray &bytes, const QString &mime)
    {
        const QString path = demoId() + QStringLiteral("/") + id;
        service().state().endpoints.uploads.objects[path] = dev::DevStoredObject{demoId(), mime, bytes};
        dev::DevItem &item = addItem(id, QStringLiteral("Uploaded ") + kind);
        item.url = service().baseUrl().toString() + QStringLiteral("/storage/objects/") + path;
        item.mediaKind = kind;
        item.platform = QStringLiteral("manual");
        return id;
    }

    Shell &openLibrary()
    {
        model->navigation().navigate(AppModel::Destination::library);
        Shell &view = makeShell();
        view.show();
        return view;
    }

    ItemDetail *selectItem(const QString &id)
    {
        model->library().selectItem(id);
        ItemDetail *page = nullptr;
        waitUntil([&] {
            for (ItemDetail *candidate : shell->findChildren<ItemDetail *>()) {
                if (candidate->isVisible() && candidate->state()->item().userItemId == id) {
                    page = candidate;
                }
            }
            return page != nullptr;
        });
        return page;
    }

    static MediaPlayer *readyPlayer(ItemDetail *page)
    {
        MediaPlayer *media = page ? page->findChild<MediaPlayer *>() : nullptr;
        if (!media || !waitUntil([media] { return media->state() != MediaPlayer::State::loading; }, kEngineWait)) {
            return nullptr;
        }
        return media;
    }
};

} // namespace quillary::test
