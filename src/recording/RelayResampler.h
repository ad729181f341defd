#pragma once

#include <QByteArray>

#include <vector>

namespace quillary {

// Turns captured float audio of any rate and channel count into the relay's format: signed
// 16-bit little-endian samples, 24,000 Hz, mono (the channels averaged). Keeps its filter
// history and its position between buffers, so consecutive buffers convert as one stream with
// no clicks or drift at their joins. Used on one thread at a time.
class RelayResampler {
public:
    static constexpr int kOutputRate = 24000;

    // False for a rate or channel count that cannot be converted (not positive).
    RelayResampler(int inputRate, int channels);
    [[nodiscard]] bool isValid() const { return m_valid; }

    // The most output frames one buffer of `frames` input frames can give.
    [[nodiscard]] qsizetype capacityFor(qsizetype frames) const;
    // Converts frames × channels interleaved samples; appends the output bytes to out.
    void convert(const float *samples, qsizetype frames, QByteArray &out);

private:
    bool m_valid = false;
    int m_channels = 1;
    double m_inputRate = 0;
    // Input samples advanced per output sample.
    double m_step = 1;
    // Low-pass taps below the output's Nyquist frequency; empty when the input rate is not above it.
    std::vector<float> m_taps;
    // The last filtered input samples (for interpolation across the join) and the raw history of
    // the filter.
    std::vector<float> m_history;
    float m_previous = 0;
    bool m_havePrevious = false;
    // Where the next output sample lies, in input samples after m_previous.
    double m_position = 0;
};

} // namespace quillary
