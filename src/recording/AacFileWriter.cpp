#include "AacFileWriter.h"

#include "AudioFileCodec.h"

namespace quillary {

struct AacFileWriter::Impl {
    std::unique_ptr<AacFileEncoder> encoder;
    QString path;
};

AacFileWriter::AacFileWriter(const QString &path, int sampleRate, int channels, qint64 failAfterBytes)
    : m_impl(std::make_unique<Impl>())
{
    AudioFileCodec *codec = AudioFileCodec::shared();
    if (!codec) {
        throw AudioFileError(QStringLiteral("the audio codec plugin is missing"));
    }
    QString error;
    m_impl->path = path;
    m_impl->encoder.reset(codec->createAacEncoder(path, sampleRate, channels, failAfterBytes, &error));
    if (!m_impl->encoder) {
        throw AudioFileError(error);
    }
}

AacFileWriter::~AacFileWriter() = default;

bool AacFileWriter::write(const float *samples, qsizetype frames)
{
    return m_impl->encoder->write(samples, frames);
}

bool AacFileWriter::close()
{
    if (!m_impl->encoder->close()) {
        return false;
    }
    // Written in fragments so a killed process loses at most the last second; once the
    // recording has ended it is rewritten with its length in its header, as players read the
    // start of the last fragment as the end of a file that names none. Should that fail, the
    // fragmented file stays whole and plays as before.
    AudioFileCodec *codec = AudioFileCodec::shared();
    if (codec) {
        codec->finalize(m_impl->path);
    }
    return true;
}

qint64 AacFileWriter::bytesWritten() const
{
    return m_impl->encoder->bytesWritten();
}

} // namespace quillary
