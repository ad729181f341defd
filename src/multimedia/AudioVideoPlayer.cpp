/*
 * Forwards a media player's calls to a backend and the backend's callbacks to Qt signals. Calls go
 * straight through m_backend, while callbacks come back through the Relay, which emits this
 * object's signals. With no backend, the getters return fixed defaults or the status, error and
 * source that setSource() last stored, and the playback controls do nothing.
 */
#include "AudioVideoPlayer.h"

namespace quillary {

// Hears the plugin's player and speaks as this one.
class AudioVideoPlayer::Relay : public MediaPlayerBackend::Listener {
public:
    // The pointer is not owned: the player owns the relay, so it outlives it.
    explicit Relay(AudioVideoPlayer *player)
        : m_player(player)
    {
    }
    void playbackStateChanged(PlaybackState state) override { Q_EMIT m_player->playbackStateChanged(state); }
    void mediaStatusChanged(MediaStatus status) override { Q_EMIT m_player->mediaStatusChanged(status); }
    void positionChanged(qint64 ms) override { Q_EMIT m_player->positionChanged(ms); }
    void durationChanged(qint64 ms) override { Q_EMIT m_player->durationChanged(ms); }
    void playbackRateChanged(double rate) override { Q_EMIT m_player->playbackRateChanged(rate); }
    void errorOccurred(Error error, const QString &text) override { Q_EMIT m_player->errorOccurred(error, text); }
    void videoFrameChanged(const QImage &frame) override { Q_EMIT m_player->videoFrameChanged(frame); }

private:
    AudioVideoPlayer *m_player;
};

// shared() may return null, which leaves this player without a backend.
AudioVideoPlayer::AudioVideoPlayer(QObject *parent)
    : AudioVideoPlayer(MultimediaBackend::shared(), parent)
{
}

AudioVideoPlayer::AudioVideoPlayer(MultimediaBackend *backend, QObject *parent)
    : QObject(parent)
    , m_relay(std::make_unique<Relay>(this))
{
    // The relay is made in the initializer list because the backend is given a pointer to it here.
    if (backend) {
        m_backend = backend->createPlayer(m_relay.get());
    }
}

AudioVideoPlayer::~AudioVideoPlayer()
{
    // The backend goes first: it may still speak while it stops.
    m_backend.reset();
}

// With a backend the source is only passed on, and m_source, m_status and m_error keep their
// initial values. Without one, an empty source clears an earlier failure and reports NoMedia, and
// any other source reports InvalidMedia and then the error.
void AudioVideoPlayer::setSource(const QUrl &source)
{
    if (m_backend) {
        m_backend->setSource(source);
        return;
    }
    m_source = source;
    if (source.isEmpty()) {
        m_status = NoMedia;
        m_error = NoError;
        Q_EMIT mediaStatusChanged(m_status);
        return;
    }
    // Both fields are set before either signal, so a slot that asks for mediaStatus() or error()
    // gets the new values, and errorString() below finds the error it describes.
    m_status = InvalidMedia;
    m_error = ResourceError;
    Q_EMIT mediaStatusChanged(m_status);
    Q_EMIT errorOccurred(m_error, errorString());
}

QUrl AudioVideoPlayer::source() const
{
    return m_backend ? m_backend->source() : m_source;
}

void AudioVideoPlayer::play()
{
    if (m_backend) {
        m_backend->play();
    }
}

void AudioVideoPlayer::pause()
{
    if (m_backend) {
        m_backend->pause();
    }
}

void AudioVideoPlayer::stop()
{
    if (m_backend) {
        m_backend->stop();
    }
}

qint64 AudioVideoPlayer::position() const
{
    return m_backend ? m_backend->position() : 0;
}

void AudioVideoPlayer::setPosition(qint64 ms)
{
    if (m_backend) {
        m_backend->setPosition(ms);
    }
}

qint64 AudioVideoPlayer::duration() const
{
    return m_backend ? m_backend->duration() : 0;
}

// Without a backend the rate stays 1.0, whatever setPlaybackRate() was given.
double AudioVideoPlayer::playbackRate() const
{
    return m_backend ? m_backend->playbackRate() : 1.0;
}

void AudioVideoPlayer::setPlaybackRate(double rate)
{
    if (m_backend) {
        m_backend->setPlaybackRate(rate);
    }
}

int AudioVideoPlayer::loops() const
{
    return m_backend ? m_backend->loops() : 1;
}

void AudioVideoPlayer::setLoops(int loops)
{
    if (m_backend) {
        m_backend->setLoops(loops);
    }
}

AudioVideoPlayer::PlaybackState AudioVideoPlayer::playbackState() const
{
    return m_backend ? m_backend->playbackState() : StoppedState;
}

AudioVideoPlayer::MediaStatus AudioVideoPlayer::mediaStatus() const
{
    return m_backend ? m_backend->mediaStatus() : m_status;
}

AudioVideoPlayer::Error AudioVideoPlayer::error() const
{
    return m_backend ? m_backend->error() : m_error;
}

QString AudioVideoPlayer::errorString() const
{
    if (m_backend) {
        return m_backend->errorString();
    }
    // The text follows m_error, so it is empty until a source has failed and again after an empty
    // source is set.
    return m_error == NoError ? QString() : QStringLiteral("This media can't be played.");
}

bool AudioVideoPlayer::hasAudio() const
{
    return m_backend && m_backend->hasAudio();
}

bool AudioVideoPlayer::hasVideo() const
{
    return m_backend && m_backend->hasVideo();
}

} // namespace quillary
