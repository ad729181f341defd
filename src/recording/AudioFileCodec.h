#pragma once

#include <QString>
#include <QtPlugin>

#include <optional>

namespace quillary {

// An AAC encoder writing a fragmented MP4 file, made by the audio-codec plugin. Used on one
// thread at a time.
class AacFileEncoder {
public:
    virtual ~AacFileEncoder() = default;
    virtual bool write(const float *samples, qsizetype frames) = 0;
    virtual bool close() = 0;
    [[nodiscard]] virtual qint64 bytesWritten() const = 0;
};

// The recording's audio files through libavcodec and libavformat, which live in a plugin loaded
// on first use: linked into the app, they and the hundred libraries they bring would be mapped
// into every start, though only a recording needs them.
class AudioFileCodec {
public:
    virtual ~AudioFileCodec() = default;

    // Null with *error set when the file or the encoder cannot be made.
    virtual AacFileEncoder *createAacEncoder(const QString &path, int sampleRate, int channels, qint64 failAfterBytes,
                                             QString *error) = 0;
    // The audio's length counted from its packets; none when the file holds no readable audio.
    virtual std::optional<double> duration(const QString &path) = 0;
    // Rewrites a fragmented file (a recording cut short names no length in its header, and
    // players then show wrong times) as a plain MP4 whose header names the audio's length,
    // replacing the file only once the new one is complete. True when the file is plain now.
    virtual bool finalize(const QString &path) = 0;

    // The plugin's codec, loaded on the first call from any thread; null when the plugin is
    // missing or does not load.
    static AudioFileCodec *shared();
};

} // namespace quillary

#define QuillaryAudioFileCodec_iid "app.quillary.AudioFileCodec/2"
Q_DECLARE_INTERFACE(quillary::AudioFileCodec, QuillaryAudioFileCodec_iid)
