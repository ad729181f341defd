/*
 * Owns the single media player, its view and the temporary file it may play from. load() clears
 * the previous item, looks for a kept copy, otherwise asks the service for a URL and downloads it,
 * and then builds the player and view. Since load() is suspended several times, m_loadGeneration
 * tells a resumed load whether another load or a stop() has taken over. State changes reach other
 * surfaces through changed() and playingChanged(), and stop() is the one place that tears
 * everything down.
 */
#include "Playback.h"

#include "media/MediaDownloads.h"
#include "media/YouTubeController.h"
#include "media/QuillaryPlayerView.h"
#include "media/SleepWatcher.h"

#include "api/APIClient.h"
#include "api/LibraryItemDisplay.h"
#include "multimedia/AudioVideoPlayer.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "store/LibraryStore.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryFile>

#include <QCoroNetworkReply>
#include <QFileInfo>

namespace quillary {

namespace {

constexpr auto KeptCopyClearFailedEvent = "media.kept_copy.clear_failed";

} // namespace

Playback &Playback::shared()
{
    // Built on first use and not deleted, so the sleep watcher is attached just once and lives as
    // long as the instance, its parent.
    static Playback *instance = [] {
        auto *playback = new Playback(Services{});
        auto *watcher = new SleepWatcher(playback);
        QObject::connect(watcher, &SleepWatcher::goingToSleep, playback, &Playback::pauseAll);
        watcher->start();
        return playback;
    }();
    return *instance;
}

Playback::Playback(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

Playback::~Playback()
{
    stop();
}

APIClient &Playback::client() const
{
    return m_services.client ? *m_services.client : APIClient::shared();
}

LibraryStore *Playback::store() const
{
    return m_services.store ? m_services.store() : LibraryStore::shared();
}

Clock &Playback::clock() const
{
    return m_services.clock ? *m_services.clock : Clock::shared();
}

bool Playback::isPlaying() const
{
    return m_player && m_player->playbackState() == AudioVideoPlayer::PlayingState;
}

QCoro::Task<std::optional<QUrl>> Playback::keptCopy(QString itemId)
{
    LibraryStore *local = store();
    if (!local) {
        co_return std::nullopt;
    }
    std::optional<QString> name;
    try {
        // The lambda holds its own copy of the id, so it does not depend on where or when the
        // store runs it.
        QCoro::Task<std::optional<QString>> reading =
            local->read([local, itemId](Database &db) { return local->keptMediaFile(db, itemId); });
        name = co_await std::move(reading);
    } catch (...) {
        // A failed read counts as no copy: the service URL is played.
        co_return std::nullopt;
    }
    if (!name) {
        co_return std::nullopt;
    }
    const QString path = local->keptMediaPath(*name);
    const QFileInfo file(path);
    if (!path.isEmpty() && file.isFile() && file.size() > 0) {
        co_return QUrl::fromLocalFile(path);
    }
    // The copy is gone or empty: forget it so the item plays (and is fetched again) from the
    // service. The item itself stays kept.
    if (!path.isEmpty() && file.isFile()) {
        // Just an empty file gets here, as a non-empty one was returned above; a missing file
        // leaves nothing but the record to clear.
        QFile::remove(path);
    }
    try {
        QCoro::Task<void> clearing = local->write([itemId](Database &db) {
            db.prepare("UPDATE kept SET mediaFile = NULL, mediaBytes = NULL WHERE itemId = ?").bindAll(itemId).run();
        });
        co_await std::move(clearing);
    } catch (const std::exception &error) {
        // A failed clearing is recorded and goes no further, so the load still carries on with the
        // service URL.
        captureDiagnostic(QLatin1String(KeptCopyClearFailedEvent), {}, error);
    }
    co_return std::nullopt;
}

QCoro::Task<std::unique_ptr<QTemporaryFile>> Playback::fetchCopy(QUrl url)
{
    // QTemporaryFile deletes its file when destroyed. Each early return below therefore cleans up
    // a partial download, and whoever receives the pointer decides how long the copy stays on
    // disk.
    auto file = std::make_unique<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("quillary-media-XXXXXX")));
    if (!file->open()) {
        co_return std::unique_ptr<QTemporaryFile>();
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Guarded because the reply can be destroyed during the wait, which is tested before it is
    // used again.
    QPointer<QNetworkReply> reply = client().networkAccessManager()->get(request);
    QTemporaryFile *sink = file.get();
    bool written = true;
    connect(reply, &QNetworkReply::readyRead, reply, [reply, sink, &written] {
        const QByteArray chunk = reply->readAll();
        // Once a write falls short the flag stays false, so later chunks are read but not stored
        // and the download is rejected at the end.
        written = written && sink->write(chunk) == chunk.size();
    });
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply) {
        co_return std::unique_ptr<QTemporaryFile>();
    }
    // Takes whatever is still buffered in the reply after the last readyRead.
    const QByteArray rest = reply->readAll();
    written = written && file->write(rest) == rest.size();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The flush comes before the size is read and before the player opens the file by name, so
    // buffered bytes are already in it. A reply without an HTTP status reads as 0 and fails the
    // range test.
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 && written && file->flush()
        && completeBody(*reply, file->size());
    // The readyRead handler refers to a local flag and to the file, while the reply lives on until
    // deleteLater takes effect. Cutting the connection keeps the handler from running after those
    // are gone.
    disconnect(reply, nullptr, nullptr, nullptr);
    reply->deleteLater();
    if (!ok) {
        co_return std::unique_ptr<QTemporaryFile>();
    }
    co_return std::move(file);
}

QCoro::Task<AudioVideoPlayer *> Playback::load(LibraryItem item)
{
    // Requires a finished player: a second call for the same item while the first is still loading
    // starts afresh and overtakes it.
    if (m_itemId == item.userItemId && m_player) {
        co_return m_player.data();
    }
    stop();
    // stop() has already raised the counter once. From 0, loading A stops (1) and takes 2; loading
    // B then stops (3) and takes 4. When A resumes it compares 2 with 4 and returns null without
    // touching B's fields.
    const quint64 generation = ++m_loadGeneration;
    m_itemId = item.userItemId;
    m_title = displayTitle(item);
    m_mediaKind = item.mediaKind;
    setInlineVisible(true);
    m_miniDismissed = false;
    Q_EMIT changed();

    QCoro::Task<std::optional<QUrl>> finding = keptCopy(item.userItemId);
    std::optional<QUrl> url = co_await std::move(finding);
    if (!url && generation == m_loadGeneration) {
        try {
            QCoro::Task<QUrl> asking = client().mediaFileURL(item.userItemId);
            url = co_await std::move(asking);
        } catch (...) {
            // The caller shows its own failure text; the next load of this item asks again.
        }
    }
    if (!url || generation != m_loadGeneration) {
        co_return nullptr;
    }
    // The service's media is fetched once into a copy of this run, which the player plays and
    // loops from; a kept copy is already one.
    QUrl playable = *url;
    std::unique_ptr<QTemporaryFile> fetched;
    if (!url->isLocalFile()) {
        QCoro::Task<std::unique_ptr<QTemporaryFile>> fetching = fetchCopy(*url);
        fetched = co_await std::move(fetching);
        // Checked again after the download, the longest wait. Returning here destroys the fetched
        // file and leaves the members to the load that replaced this one.
        if (generation != m_loadGeneration) {
            co_return nullptr;
        }
        if (!fetched) {
            co_return nullptr;
        }
        playable = QUrl::fromLocalFile(fetched->fileName());
    }

    auto *player = new AudioVideoPlayer(
        m_services.multimedia ? m_services.multimedia() : MultimediaBackend::shared(), this);
    // Tested before any signal is connected or member assigned, so deleting the player is all
    // there is to undo.
    if (!player->isAvailable()) {
        // No multimedia plugin: nothing here can play, which the caller shows as a failed load.
        delete player;
        co_return nullptr;
    }
    connect(player, &AudioVideoPlayer::playbackStateChanged, this, &Playback::onPlaybackStateChanged);
    connect(player, &AudioVideoPlayer::mediaStatusChanged, this, &Playback::onMediaStatusChanged);
    connect(player, &AudioVideoPlayer::playbackRateChanged, this, [this] {
        if (isPlaying()) {
            m_lastPlayingAtMs = clock().monotonicMs();
        }
    });
    m_player = player;
    // Keeps the address that was found, which for service media differs from the local file given
    // to the player.
    m_source = *url;
    // Moving the file into the member keeps it on disk for as long as this item is loaded; left in
    // the local variable, it would be deleted when the coroutine ends.
    m_fetched = std::move(fetched);
    m_wasPlaying = false;
    // Created without a parent because hosts borrow it in turn; stop() detaches and deletes it.
    auto *view = new QuillaryPlayerView;
    view->setControlsStyle(PlayerControlsStyle::inlineBar);
    view->setPlayer(player);
    m_playerView = view;
    // Set after the signals and the view are connected, so the first status changes are not
    // missed.
    player->setSource(playable);
    m_docked = false;
    Q_EMIT changed();
    co_return player;
}

void Playback::onPlaybackStateChanged()
{
    const bool playing = isPlaying();
    // Including the previous state also stamps the moment playback ends, not just the moment it
    // starts.
    if (playing || m_wasPlaying) {
        m_lastPlayingAtMs = clock().monotonicMs();
    }
    // Going from paused to stopped changes the player's state but not whether it plays, so no
    // signal is sent.
    if (playing != m_wasPlaying) {
        m_wasPlaying = playing;
        Q_EMIT playingChanged(playing);
    }
}

void Playback::onMediaStatusChanged()
{
    // The media loops until something pauses or stops it.
    if (m_player && m_player->mediaStatus() == AudioVideoPlayer::EndOfMedia) {
        m_player->setPosition(0);
        m_player->play();
    }
}

void Playback::stop()
{
    // Raised even when no player exists, since a load may still be waiting and has to notice on
    // resuming that it was cancelled.
    ++m_loadGeneration;
    if (m_player) {
        // Disconnected before stopping, so the player's own state change does not call back into
        // half-cleared fields. The single playingChanged(false) is sent further down instead.
        disconnect(m_player, nullptr, this, nullptr);
        m_player->stop();
        m_player->deleteLater();
    }
    if (m_playerView) {
        // Taken out of its current host first, so the view disappears at once while the deletion
        // waits for the event loop.
        m_playerView->setParent(nullptr);
        m_playerView->deleteLater();
    }
    m_player = nullptr;
    m_playerView = nullptr;
    m_source = QUrl();
    m_fetched.reset();
    m_docked = false;
    // Remembered before the reset, so that both signals go out last and listeners see the cleared
    // state.
    const bool wasPlaying = m_wasPlaying;
    m_wasPlaying = false;
    m_itemId.reset();
    m_mediaKind.reset();
    m_title.clear();
    if (wasPlaying) {
        Q_EMIT playingChanged(false);
    }
    Q_EMIT changed();
}

void Playback::releaseIfIdle(const QString &itemId)
{
    if (!m_itemId || *m_itemId != itemId) {
        return;
    }
    // Moving the player view between hosts never pauses the player, so a paused player
    // here was paused by the user: nothing to resume.
    if (isPlaying()) {
        return;
    }
    stop();
}

void Playback::setInlineVisible(bool visible)
{
    // The page reports this on every scroll step: listeners hear only of a change.
    const bool dismissed = m_miniDismissed && !visible;
    if (visible == m_inlineVisible && dismissed == m_miniDismissed) {
        return;
    }
    m_inlineVisible = visible;
    m_miniDismissed = dismissed;
    Q_EMIT changed();
}

void Playback::setMiniDismissed(bool dismissed)
{
    if (m_miniDismissed != dismissed) {
        m_miniDismissed = dismissed;
        Q_EMIT changed();
    }
}

void Playback::setDocked(bool docked)
{
    if (m_docked != docked) {
        m_docked = docked;
        Q_EMIT changed();
    }
}

void Playback::pauseAll()
{
    if (m_player) {
        m_player->pause();
    }
    // Cleared after the pause, because the pause can itself stamp a new time through
    // onPlaybackStateChanged.
    m_lastPlayingAtMs.reset();
    if (m_services.pauseEmbeddedVideo) {
        m_services.pauseEmbeddedVideo();
    } else {
        YouTubeController::shared().pause();
    }
}

void Playback::togglePlayback()
{
    if (!m_player) {
        return;
    }
    if (isPlaying()) {
        m_player->pause();
    } else {
        m_player->play();
    }
}

} // namespace quillary
