#include "QtMultimediaPlugin.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSource>
#include <QImage>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

namespace quillary {

namespace {

static_assert(int(QMediaPlayer::PausedState) == int(MediaPlaybackStates::PausedState));
static_assert(int(QMediaPlayer::InvalidMedia) == int(MediaPlaybackStates::InvalidMedia));
static_assert(int(QMediaPlayer::AccessDeniedError) == int(MediaPlaybackStates::AccessDeniedError));
static_assert(int(QAudioFormat::Float) == int(AudioFormat::Float));
static_assert(int(QAudioFormat::Int32) == int(AudioFormat::Int32));

AudioFormat fromQt(const QAudioFormat &format)
{
    AudioFormat out;
    out.setSampleRate(format.sampleRate());
    out.setChannelCount(format.channelCount());
    out.setSampleFormat(format.sampleFormat() == QAudioFormat::NSampleFormats
                            ? AudioFormat::Unknown
                            : AudioFormat::SampleFormat(format.sampleFormat()));
    return out;
}

QAudioFormat toQt(const AudioFormat &format)
{
    QAudioFormat out;
    out.setSampleRate(format.sampleRate());
    out.setChannelCount(format.channelCount());
    out.setSampleFormat(QAudioFormat::SampleFormat(format.sampleFormat()));
    return out;
}

class QtMediaPlayerBackend : public MediaPlayerBackend {
public:
    explicit QtMediaPlayerBackend(Listener *listener)
        : m_listener(listener)
        , m_player(new QMediaPlayer)
    {
        auto *audio = new QAudioOutput(m_player);
        m_player->setAudioOutput(audio);
        // The frames become images here, once each, for the view to paint.
        auto *sink = new QVideoSink(m_player);
        m_player->setVideoSink(sink);
        QObject::connect(sink, &QVideoSink::videoFrameChanged, m_player, [this](const QVideoFrame &frame) {
            if (frame.isValid()) {
                m_listener->videoFrameChanged(frame.toImage());
            }
        });
        QObject::connect(m_player, &QMediaPlayer::playbackStateChanged, m_player, [this](QMediaPlayer::PlaybackState state) {
            if (!m_retrying) {
                m_listener->playbackStateChanged(PlaybackState(state));
            }
        });
        QObject::connect(m_player, &QMediaPlayer::mediaStatusChanged, m_player, [this](QMediaPlayer::MediaStatus status) {
            if (m_retrying) {
                // The failed attempt's end is not the listener's business; the new one's start is.
                if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferingMedia
                    && status != QMediaPlayer::BufferedMedia) {
                    return;
                }
                m_retrying = false;
                m_listener->playbackStateChanged(PlaybackState(m_player->playbackState()));
            }
            m_listener->mediaStatusChanged(MediaStatus(status));
        });
        QObject::connect(m_player, &QMediaPlayer::positionChanged, m_player,
                         [this](qint64 ms) { m_listener->positionChanged(ms); });
        QObject::connect(m_player, &QMediaPlayer::durationChanged, m_player,
                         [this](qint64 ms) { m_listener->durationChanged(ms); });
        QObject::connect(m_player, &QMediaPlayer::playbackRateChanged, m_player,
                         [this](qreal rate) { m_listener->playbackRateChanged(rate); });
        QObject::connect(m_player, &QMediaPlayer::errorOccurred, m_player,
                         [this](QMediaPlayer::Error error, const QString &text) {
                             if (retryWithoutSound(error)) {
                                 return;
                             }
                             m_retrying = false;
                             m_listener->errorOccurred(Error(error), text);
                         });
    }

    ~QtMediaPlayerBackend() override
    {
        // Nothing reaches the listener once its owner lets go.
        QObject::disconnect(m_player, nullptr, m_player, nullptr);
        if (QVideoSink *sink = m_player->videoSink()) {
            QObject::disconnect(sink, nullptr, m_player, nullptr);
        }
        delete m_player;
    }

    void setSource(const QUrl &source) override
    {
        m_retried = false;
        m_retrying = false;
        // Each source has its sound again: the desktop may have an output by now.
        if (!m_player->audioOutput()) {
            m_player->setAudioOutput(new QAudioOutput(m_player));
        }
        m_player->setSource(source);
    }
    QUrl source() const override { return m_player->source(); }
    void play() override
    {
        m_playing = true;
        m_player->play();
    }
    void pause() override
    {
        m_playing = false;
        m_player->pause();
    }
    void stop() override
    {
        m_playing = false;
        m_player->stop();
    }
    qint64 position() const override { return m_player->position(); }
    void setPosition(qint64 ms) override { m_player->setPosition(ms); }
    qint64 duration() const override { return m_player->duration(); }
    double playbackRate() const override { return m_player->playbackRate(); }
    void setPlaybackRate(double rate) override { m_player->setPlaybackRate(rate); }
    int loops() const override { return m_player->loops(); }
    void setLoops(int loops) override { m_player->setLoops(loops); }
    PlaybackState playbackState() const override { return PlaybackState(m_player->playbackState()); }
    MediaStatus mediaStatus() const override { return MediaStatus(m_player->mediaStatus()); }
    Error error() const override { return Error(m_player->error()); }
    QString errorString() const override { return m_player->errorString(); }
    bool hasAudio() const override { return m_player->hasAudio(); }
    bool hasVideo() const override { return m_player->hasVideo(); }

private:
    // Without any sound output (no sound server, no card) the engine tries one stand-in sink
    // after another while a video's streams already flow; when that takes long (a busy
    // machine), the demuxer finds the sound unconnected and stops the whole stream ("Internal
    // data stream error."). Such a video is loaded once more, where it was, without sound;
    // only a failure of that attempt is the listener's. Sound alone keeps its output: without
    // one it would never load.
    bool retryWithoutSound(QMediaPlayer::Error error)
    {
        if (m_retried || error != QMediaPlayer::ResourceError || !m_player->audioOutput() || !m_player->hasVideo()
            || !QMediaDevices::audioOutputs().isEmpty()) {
            return false;
        }
        m_retried = true;
        m_retrying = true;
        const QUrl source = m_player->source();
        const qint64 position = m_player->position();
        // After the failing attempt has reported all of its end (held back above).
        QTimer::singleShot(0, m_player, [this, source, position] {
            QAudioOutput *audio = m_player->audioOutput();
            m_player->setAudioOutput(nullptr);
            delete audio;
            m_player->setSource(QUrl());
            m_player->setSource(source);
            if (position > 0) {
                m_player->setPosition(position);
            }
            if (m_playing) {
                m_player->play();
            }
        });
        return true;
    }

    Listener *m_listener;
    QMediaPlayer *m_player;
    bool m_playing = false;
    bool m_retried = false;
    bool m_retrying = false;
};

class QtAudioInputStream : public AudioInputStream {
public:
    QtAudioInputStream(const QAudioDevice &device, const QAudioFormat &format)
        : m_source(device, format)
    {
    }
    ~QtAudioInputStream() override { m_source.stop(); }

    void setBufferSize(qsizetype bytes) override { m_source.setBufferSize(bytes); }
    QIODevice *start() override
    {
        QIODevice *io = m_source.start();
        return io && m_source.error() == QAudio::NoError ? io : nullptr;
    }
    void stop() override { m_source.stop(); }

private:
    QAudioSource m_source;
};

class QtAudioInputDevice : public AudioInputDevice {
public:
    explicit QtAudioInputDevice(QAudioDevice device)
        : m_device(std::move(device))
    {
    }

    QByteArray id() const override { return m_device.id(); }
    QString description() const override { return m_device.description(); }
    AudioFormat preferredFormat() const override { return fromQt(m_device.preferredFormat()); }
    std::unique_ptr<AudioInputStream> createStream(const AudioFormat &format) const override
    {
        // The device's own format keeps its channel layout when that is what is asked for.
        const QAudioFormat preferred = m_device.preferredFormat();
        const QAudioFormat asked = fromQt(preferred) == format ? preferred : toQt(format);
        return std::make_unique<QtAudioInputStream>(m_device, asked);
    }

private:
    QAudioDevice m_device;
};

} // namespace

std::unique_ptr<MediaPlayerBackend> QtMultimediaPlugin::createPlayer(MediaPlayerBackend::Listener *listener)
{
    return std::make_unique<QtMediaPlayerBackend>(listener);
}

std::shared_ptr<AudioInputDevice> QtMultimediaPlugin::defaultAudioInput()
{
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        return nullptr;
    }
    return std::make_shared<QtAudioInputDevice>(std::move(device));
}

} // namespace quillary
