#pragma once

#include "platform/QuillaryError.h"

#include <QString>

#include <memory>

namespace quillary {

// The AAC file could not be made; the text says why, for diagnostics.
class AudioFileError : public QuillaryError {
public:
    explicit AudioFileError(QString reason) : m_reason(std::move(reason)) {}
    QString userText() const override { return QStringLiteral("The recording file could not be written."); }
    int diagnosticCode() const override { return 1; }
    [[nodiscard]] QString reason() const { return m_reason; }

private:
    QString m_reason;
};

// Writes float audio as AAC (32 kbit/s, the input's rate and channels) into a fragmented MP4
// file: a fragment about every second, each flushed to the file as it is made, so a process
// killed mid-recording leaves a file that plays up to its last whole fragment. Encoded with
// libavcodec's AAC encoder and libavformat's MP4 muxer, in the audio-codec plugin (see
// AudioFileCodec). Used on one thread at a time.
class AacFileWriter {
public:
    // Throws AudioFileError when the file or the encoder cannot be made. failAfterBytes >= 0
    // makes every write past that many bytes fail (for tests of a full disk).
    AacFileWriter(const QString &path, int sampleRate, int channels, qint64 failAfterBytes = -1);
    // Completes the file when close() was not called.
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter &) = delete;
    AacFileWriter &operator=(const AacFileWriter &) = delete;

    // Appends frames × channels interleaved samples; false when encoding or writing failed.
    bool write(const float *samples, qsizetype frames);
    // Encodes what is left and writes the end of the file, then rewrites the file with its
    // length in its header (kept fragmented when that fails); false when ending it failed.
    bool close();
    // Bytes written to the file so far.
    [[nodiscard]] qint64 bytesWritten() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillary
