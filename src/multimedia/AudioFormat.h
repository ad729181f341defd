#pragma once

#include <QtGlobal>

#include <cstring>
#include <limits>

namespace quillary {

// The shape of captured sound: rate, channels (interleaved) and sample type. Kept here rather
// than taken from Qt's multimedia module so the app links none of it; the multimedia plugin
// translates. Plain value, any thread.
class AudioFormat {
public:
    enum SampleFormat { Unknown, UInt8, Int16, Int32, Float };

    [[nodiscard]] int sampleRate() const { return m_sampleRate; }
    void setSampleRate(int rate) { m_sampleRate = rate; }
    [[nodiscard]] int channelCount() const { return m_channels; }
    void setChannelCount(int channels) { m_channels = channels; }
    [[nodiscard]] SampleFormat sampleFormat() const { return m_sampleFormat; }
    void setSampleFormat(SampleFormat format) { m_sampleFormat = format; }

    [[nodiscard]] bool isValid() const { return m_sampleRate > 0 && m_channels > 0 && m_sampleFormat != Unknown; }
    [[nodiscard]] int bytesPerSample() const
    {
        switch (m_sampleFormat) {
        case UInt8:
            return 1;
        case Int16:
            return 2;
        case Int32:
        case Float:
            return 4;
        case Unknown:
            break;
        }
        return 0;
    }
    [[nodiscard]] int bytesPerFrame() const { return bytesPerSample() * m_channels; }
    [[nodiscard]] qint32 bytesForFrames(qint32 frames) const { return frames * bytesPerFrame(); }

    // One sample at sample (unaligned is fine) as a float in -1...1, scaled as Qt scales it.
    [[nodiscard]] float normalizedSampleValue(const void *sample) const
    {
        switch (m_sampleFormat) {
        case UInt8: {
            quint8 value;
            std::memcpy(&value, sample, sizeof value);
            return float(value) / float(std::numeric_limits<qint8>::max()) - 1.0F;
        }
        case Int16: {
            qint16 value;
            std::memcpy(&value, sample, sizeof value);
            return float(value) / float(std::numeric_limits<qint16>::max());
        }
        case Int32: {
            qint32 value;
            std::memcpy(&value, sample, sizeof value);
            return float(value) / float(std::numeric_limits<qint32>::max());
        }
        case Float: {
            float value;
            std::memcpy(&value, sample, sizeof value);
            return value;
        }
        case Unknown:
            break;
        }
        return 0;
    }

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;

private:
    int m_sampleRate = 0;
    int m_channels = 0;
    SampleFormat m_sampleFormat = Unknown;
};

} // namespace quillary
