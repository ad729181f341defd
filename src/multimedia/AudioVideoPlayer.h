#pragma once

#include "multimedia/MultimediaBackend.h"

#include <QImage>
#include <QObject>
#include <QUrl>

#include <memory>

namespace quillary {

// A media player with its audio output and video frames, shaped like Qt's player: the app's
// code uses this one, the multimedia plugin plays. Without the plugin it plays nothing: a
// source it is given fails at once with a resource error. Main thread only.
class AudioVideoPlayer : public QObject, public MediaPlaybackStates {
    Q_OBJECT
public:
    // Plays through the plugin's backend.
    explicit AudioVideoPlayer(QObject *parent = nullptr);
    // Plays through backend; null plays nothing, as without the plugin.
    explicit AudioVideoPlayer(MultimediaBackend *backend, QObject *parent = nullptr);
    ~AudioVideoPlayer() override;

    // Whether the plugin made a player for this one.
    [[nodiscard]] bool isAvailable() const { return m_backend != nullptr; }

    void setSource(const QUrl &source);
    [[nodiscard]] QUrl source() const;
    void play();
    void pause();
    void stop();
    [[nodiscard]] qint64 position() const;
    void setPosition(qint64 ms);
    [[nodiscard]] qint64 duration() const;
    [[nodiscard]] double playbackRate() const;
    void setPlaybackRate(double rate);
    [[nodiscard]] int loops() const;
    void setLoops(int loops);
    [[nodiscard]] PlaybackState playbackState() const;
    [[nodiscard]] MediaStatus mediaStatus() const;
    [[nodiscard]] Error error() const;
    [[nodiscard]] QString errorString() const;
    [[nodiscard]] bool hasAudio() const;
    [[nodiscard]] bool hasVideo() const;

Q_SIGNALS:
    void playbackStateChanged(quillary::MediaPlaybackStates::PlaybackState state);
    void mediaStatusChanged(quillary::MediaPlaybackStates::MediaStatus status);
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
    void playbackRateChanged(double rate);
    void errorOccurred(quillary::MediaPlaybackStates::Error error, const QString &errorString);
    // Each frame of the video as it is shown.
    void videoFrameChanged(const QImage &frame);

private:
    class Relay;
    std::unique_ptr<Relay> m_relay;
    std::unique_ptr<MediaPlayerBackend> m_backend;
    // Without a backend: what the failed source left.
    QUrl m_source;
    MediaStatus m_status = NoMedia;
    Error m_error = NoError;
};

} // namespace quillary
