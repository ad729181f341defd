/*
 * Low-pass filters and linearly interpolates float audio into 24 kHz mono 16-bit bytes. The
 * constructor fixes the step between output samples and, for faster input only, the filter taps.
 * Each input sample is then averaged over its channels, filtered if there are taps, and paired
 * with the one before it to place output samples between the two. Filter history, previous sample
 * and position outlive each call, so buffers must come in stream order.
 */
#include "RelayResampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillary {

namespace {
constexpr int kTapCount = 31;
} // namespace

RelayResampler::RelayResampler(int inputRate, int channels)
{
    if (inputRate <= 0 || channels <= 0) {
        return;
    }
    m_valid = true;
    m_channels = channels;
    m_inputRate = inputRate;
    m_step = static_cast<double>(inputRate) / kOutputRate;
    if (inputRate > kOutputRate) {
        // A windowed-sinc low-pass a little below 12 kHz keeps what cannot be represented at
        // 24 kHz from folding back into speech as noise.
        const double cutoff = 0.45 * kOutputRate / inputRate;
        // The cutoff is in cycles per input sample: 48,000 Hz input gives 0.225, which is 10.8
        // kHz.
        m_taps.resize(kTapCount);
        double sum = 0;
        const int middle = kTapCount / 2;
        for (int i = 0; i < kTapCount; ++i) {
            const int n = i - middle;
            // The middle tap uses the sinc's limit, because the formula would divide zero by zero
            // there.
            const double sinc = n == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * n) / (std::numbers::pi * n);
            const double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (kTapCount - 1));
            m_taps[i] = static_cast<float>(sinc * window);
            sum += m_taps[i];
        }
        // Scaling the taps to a sum of 1 leaves a constant level unchanged.
        for (float &tap : m_taps) {
            tap = static_cast<float>(tap / sum);
        }
        m_history.assign(kTapCount - 1, 0.0f);
    }
}

qsizetype RelayResampler::capacityFor(qsizetype frames) const
{
    return static_cast<qsizetype>(static_cast<double>(frames) * kOutputRate / m_inputRate + 32);
}

void RelayResampler::convert(const float *samples, qsizetype frames, QByteArray &out)
{
    if (!m_valid || frames <= 0) {
        return;
    }
    const qsizetype start = out.size();
    // Room for the largest result is reserved first and trimmed at the end; 480 frames at 48,000
    // Hz reserve 272 samples.
    out.resize(start + capacityFor(frames) * 2);
    auto *bytes = reinterpret_cast<unsigned char *>(out.data()) + start;
    qsizetype produced = 0;
    const qsizetype capacity = capacityFor(frames);
    const int taps = static_cast<int>(m_taps.size());
    for (qsizetype i = 0; i < frames; ++i) {
        float mono = 0;
        const float *frame = samples + i * m_channels;
        for (int c = 0; c < m_channels; ++c) {
            mono += frame[c];
        }
        mono /= static_cast<float>(m_channels);
        float current = mono;
        if (taps > 0) {
            // The history holds the last taps-1 raw samples; this sample completes the window.
            float acc = m_taps[taps - 1] * mono;
            for (int t = 0; t < taps - 1; ++t) {
                acc += m_taps[t] * m_history[t];
            }
            std::move(m_history.begin() + 1, m_history.end(), m_history.begin());
            m_history.back() = mono;
            current = acc;
        }
        // Interpolation needs two samples, so the first one of the stream gives no output.
        if (!m_havePrevious) {
            m_previous = current;
            m_havePrevious = true;
            continue;
        }
        // Output samples that fall between the previous input sample and this one.
        while (m_position <= 1.0 && produced < capacity) {
            const double value = m_previous + (current - m_previous) * m_position;
            // Clamping before scaling keeps loud input from wrapping around; full scale becomes
            // 32767 or -32767.
            const long sample = std::lround(std::clamp(value, -1.0, 1.0) * 32767.0);
            const auto word = static_cast<quint16>(static_cast<qint16>(sample));
            bytes[produced * 2] = static_cast<unsigned char>(word & 0xFF);
            bytes[produced * 2 + 1] = static_cast<unsigned char>(word >> 8);
            ++produced;
            m_position += m_step;
        }
        // The position is rebased onto the current sample. At 48,000 Hz the step is 2, so a
        // position of 0 gives a sample, moves to 2 and becomes 1 here.
        m_position -= 1.0;
        m_previous = current;
    }
    out.resize(start + produced * 2);
}

} // namespace quillary
