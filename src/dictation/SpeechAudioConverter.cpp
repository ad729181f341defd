/*
 * Mixes each captured buffer down to mono floats, then resamples them by linear interpolation to
 * 16-bit samples at the target rate. The read position and last input sample carry over between
 * convert calls, so buffers must arrive in stream order, with reset before an unrelated stream.
 */
#include "SpeechAudioConverter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillary {

namespace {

// One frame's channels averaged into a float in -1...1.
std::vector<float> speechMonoSamples(const DictationAudio &audio)
{
    const AudioFormat &format = audio.format;
    const int channels = std::max(1, format.channelCount());
    const int bytesPerSample = format.bytesPerSample();
    std::vector<float> mono;
    if (bytesPerSample <= 0)
        return mono;
    // The division drops an incomplete last frame: 10 bytes of 16-bit stereo make 2 frames.
    const qsizetype frames = audio.bytes.size() / (qsizetype(bytesPerSample) * channels);
    mono.reserve(size_t(frames));
    const char *data = audio.bytes.constData();
    for (qsizetype frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            const char *sample = data + (frame * channels + channel) * bytesPerSample;
            sum += format.normalizedSampleValue(sample);
        }
        mono.push_back(sum / float(channels));
    }
    return mono;
}

} // namespace

QList<qint16> SpeechAudioConverter::convert(const DictationAudio &audio)
{
    QList<qint16> out;
    const int rate = audio.format.sampleRate();
    const std::vector<float> in = speechMonoSamples(audio);
    // Returns before the carried state is touched, so an empty buffer does not lose the place in
    // the stream.
    if (rate <= 0 || in.empty())
        return out;
    const double step = double(rate) / double(m_targetRate);
    const auto n = qsizetype(in.size());
    if (!m_hasPrevious)
        m_position = std::max(m_position, 0.0);
    out.reserve(qsizetype(double(n) / step) + 2);
    while (m_position <= double(n - 1)) {
        const auto index = qsizetype(std::floor(m_position));
        const double fraction = m_position - double(index);
        // Index -1 is the previous buffer's last sample. A position of -0.5 gives the midpoint
        // between it and in[0].
        const float first = index < 0 ? m_previous : in[size_t(index)];
        const float second = index + 1 <= n - 1 ? in[size_t(index + 1)] : first;
        const double value = double(first) + (double(second) - double(first)) * fraction;
        out.append(qint16(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0)));
        m_position += step;
    }
    // Rebases the position onto the next buffer. From 48000 to 16000 the step is 3: 100 samples
    // are read at 0 to 99, the position reaches 102, and the next buffer starts at 2.
    m_position -= double(n);
    m_previous = in.back();
    m_hasPrevious = true;
    return out;
}

void SpeechAudioConverter::reset()
{
    m_position = 0;
    m_previous = 0;
    m_hasPrevious = false;
}

} // namespace quillary
