/*
 * Opens a local file in the shared multimedia backend and waits up to ten seconds for its length
 * or a failure; a missing backend, a failure and a timeout all give none.
 */
#pragma once

#include "multimedia/MultimediaBackend.h"
#include "support/TestSupport.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace quillary::test {

// The length the application's player reads from a file, in seconds; none when it reads none.
inline std::optional<double> playerDuration(const QString &file)
{
    struct Listener : MediaPlayerBackend::Listener {
        qint64 duration = 0;
        bool failed = false;
        void playbackStateChanged(MediaPlaybackStates::PlaybackState) override {}
        void mediaStatusChanged(MediaPlaybackStates::MediaStatus status) override
        {
            failed = failed || status == MediaPlaybackStates::InvalidMedia;
        }
        void positionChanged(qint64) override {}
        void durationChanged(qint64 ms) override { duration = ms; }
        void playbackRateChanged(double) override {}
        void errorOccurred(MediaPlaybackStates::Error, const QString &) override { failed = true; }
        void videoFrameChanged(const QImage &) override {}
    } listener;
    MultimediaBackend *backend = MultimediaBackend::shared();
    if (!backend)
        return std::nullopt;
    // Declared after the listener, so the player is destroyed first and cannot call a listener
    // that is gone.
    std::unique_ptr<MediaPlayerBackend> player = backend->createPlayer(&listener);
    player->setSource(QUrl::fromLocalFile(file));
    // A duration of 0 counts as not known yet. A failure wins even when a length was reported too.
    if (!waitUntil([&] { return listener.duration > 0 || listener.failed; }, 10000) || listener.failed)
        return std::nullopt;
    return double(listener.duration) / 1000.0;
}

} // namespace quillary::test
