#include "AacFileWriter.h"

#include "AudioFileCodec.h"

namespace quillary {

struct AacFileWriter::Impl {
    std::unique_ptr<AacFileEncoder> encoder;
};

AacFileWriter::AacFileWriter(const QString &path, int sampleRate, int channels, qint64 failAfterBytes)
    : m_impl(std::make_unique<Impl>())
{
    AudioFileCodec *codec = AudioFileCodec::shared();
    if (!codec) {
        throw AudioFileError(QStringLiteral("the audio codec plugin is missing"));
    }
    QString error;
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
    return m_impl->encoder->close();
}

qint64 AacFileWriter::bytesWritten() const
{
    return m_impl->encoder->bytesWritten();
}

} // namespace quillary
