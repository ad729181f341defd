#pragma once

#include "multimedia/AudioFormat.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <memory>

class QIODevice;
class QImage;

namespace quillary {

// What a player is doing, with the values of Qt's player so the plugin passes them through.
struct MediaPlaybackStates {
    enum PlaybackState { StoppedState, PlayingState, PausedState };
    enum MediaStatus {
        NoMedia,
        LoadingMedia,
        LoadedMedia,
        StalledMedia,
        BufferingMedia,
        BufferedMedia,
        EndOfMedia,
        InvalidMedia
    };
    enum Error { NoError, ResourceError, FormatError, NetworkError, AccessDeniedError };
};

// One media player of the multimedia plugin, with its audio output and its video frames. Main
// thread only; its listener hears on the main thread.
class MediaPlayerBackend : public MediaPlaybackStates {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void playbackStateChanged(PlaybackState state) = 0;
        virtual void mediaStatusChanged(MediaStatus status) = 0;
        virtual void positionChanged(qint64 ms) = 0;
        virtual void durationChanged(qint64 ms) = 0;
        virtual void playbackRateChanged(double rate) = 0;
        virtual void errorOccurred(Error error, const QString &text) = 0;
        // Each valid frame, already converted to an image (implicitly shared, not copied).
        virtual void videoFrameChanged(const QImage &frame) = 0;
    };

    // Hears nothing once destroyed.
    virtual ~MediaPlayerBackend() = default;

    virtual void setSource(const QUrl &source) = 0;
    [[nodiscard]] virtual QUrl source() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual qint64 position() const = 0;
    virtual void setPosition(qint64 ms) = 0;
    [[nodiscard]] virtual qint64 duration() const = 0;
    [[nodiscard]] virtual double playbackRate() const = 0;
    virtual void setPlaybackRate(double rate) = 0;
    [[nodiscard]] virtual int loops() const = 0;
    virtual void setLoops(int loops) = 0;
    [[nodiscard]] virtual PlaybackState playbackState() const = 0;
    [[nodiscard]] virtual MediaStatus mediaStatus() const = 0;
    [[nodiscard]] virtual Error error() const = 0;
    [[nodiscard]] virtual QString errorString() const = 0;
    [[nodiscard]] virtual bool hasAudio() const = 0;
    [[nodiscard]] virtual bool hasVideo() const = 0;
};

// Capture from one input device, made and used on one thread (the capture thread).
class AudioInputStream {
public:
    virtual ~AudioInputStream() = default;
    virtual void setBufferSize(qsizetype bytes) = 0;
    // The device to read captured bytes from (readyRead as they come); null when capture could
    // not begin.
    virtual QIODevice *start() = 0;
    virtual void stop() = 0;
};

// An input device as found when asked; any thread may make a stream of it.
class AudioInputDevice {
public:
    virtual ~AudioInputDevice() = default;
    [[nodiscard]] virtual QByteArray id() const = 0;
    [[nodiscard]] virtual QString description() const = 0;
    [[nodiscard]] virtual AudioFormat preferredFormat() const = 0;
    [[nodiscard]] virtual std::unique_ptr<AudioInputStream> createStream(const AudioFormat &format) const = 0;
};

// Sound and video through Qt's multimedia module, which lives in a plugin loaded on first use:
// linked into the app, it and the sound server's and codecs' libraries it brings would be
// mapped into every start, though nothing plays or records before the user asks.
class MultimediaBackend {
public:
    virtual ~MultimediaBackend() = default;

    // Main thread only.
    [[nodiscard]] virtual std::unique_ptr<MediaPlayerBackend> createPlayer(MediaPlayerBackend::Listener *listener) = 0;
    // The system's default input device; null when there is none. On the thread the app's
    // media devices are asked on (the main thread).
    [[nodiscard]] virtual std::shared_ptr<AudioInputDevice> defaultAudioInput() = 0;

    // The plugin's backend, loaded on the first call; null when the plugin is missing or does
    // not load.
    static MultimediaBackend *shared();
};

// The default input device, or null when there is none or no multimedia plugin.
std::shared_ptr<AudioInputDevice> defaultAudioInput();

} // namespace quillary

#define QuillaryMultimediaBackend_iid "app.quillary.MultimediaBackend/1"
Q_DECLARE_INTERFACE(quillary::MultimediaBackend, QuillaryMultimediaBackend_iid)
