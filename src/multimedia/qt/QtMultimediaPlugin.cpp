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

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <memory>
#include <utility>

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

// The thread that takes the player's frames. The engine's video sink hands each frame to the
// thread its sink lives on and waits for it at most 300 ms; when that thread starts taking the
// frame near the end of the wait (a main thread busy with painting on a loaded machine) the
// frame counts as failed and the whole stream stops ("Internal data stream error."). This
// thread does nothing else, so it is never late; the picture reaches the main thread queued,
// the latest frame only.
class FrameThread {
public:
    FrameThread()
    {
        m_thread.setObjectName(QStringLiteral("Video frames"));
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~FrameThread()
    {
        QMetaObject::invokeMethod(&m_context, [this] { m_context.moveToThread(QCoreApplication::instance()->thread()); },
                                  Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // Runs job on the frame thread and returns once it has run.
    template <typename Job> void run(Job job) { QMetaObject::invokeMethod(&m_context, job, Qt::BlockingQueuedConnection); }

private:
    QThread m_thread;
    QObject m_context;
};

class QtMediaPlayerBackend : public MediaPlayerBackend {
public:
    explicit QtMediaPlayerBackend(Listener *listener)
        : m_listener(listener)
        , m_player(new QMediaPlayer)
    {
        auto *audio = new QAudioOutput(m_player);
        m_player->setAudioOutput(audio);
        // The sink is made on the frame thread, so the engine's renderer lives there too.
        m_frames.run([this] { m_sink = new QVideoSink; });
        QObject::connect(m_sink, &QVideoSink::videoFrameChanged, m_sink, [this, latest = m_latest, player = m_player](const QVideoFrame &frame) {
            {
                const QMutexLocker lock(&latest->mutex);
                latest->frame = frame;
                if (latest->posted) {
                    return;
                }
                latest->posted = true;
            }
            // Dropped with the player if it goes first.
            QMetaObject::invokeMethod(player, [this] { showLatestFrame(); }, Qt::QueuedConnection);
        }, Qt::DirectConnection);
        m_player->setVideoSink(m_sink);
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
        m_player->stop();
        m_player->setVideoSink(nullptr);
        m_frames.run([this] { delete m_sink; });
        // With the player go the frames still queued for it.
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

    // On the main thread: the picture of the latest frame, made once, for the view to paint.
    void showLatestFrame()
    {
        QVideoFrame frame;
        {
            const QMutexLocker lock(&m_latest->mutex);
            frame = std::exchange(m_latest->frame, QVideoFrame());
            m_latest->posted = false;
        }
        if (frame.isValid()) {
            m_listener->videoFrameChanged(frame.toImage());
        }
    }

    struct LatestFrame {
        QMutex mutex;
        QVideoFrame frame;
        // A call to show it is on its way to the main thread.
        bool posted = false;
    };

    Listener *m_listener;
    QMediaPlayer *m_player;
    FrameThread m_frames;
    QVideoSink *m_sink = nullptr;
    std::shared_ptr<LatestFrame> m_latest = std::make_shared<LatestFrame>();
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
