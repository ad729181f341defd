/*
 * Checks the conversion of captured float frames to 16-bit little-endian mono at 24 kHz. Generated
 * tones or hand-written frames go through a resampler, and the tests compare the bytes or decode
 * them to look at count and level. A resampler carries state from one call to the next, so a
 * stream needs one instance and its buffers in order.
 */
#include "recording/RelayResampler.h"
#include "recording/SampleAudioCapture.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillary {
namespace {

// Dividing by 32767 makes positive full scale exactly 1.0.
std::vector<double> samplesOf(const QByteArray &bytes)
{
    std::vector<double> out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(qFromLittleEndian<qint16>(bytes.constData() + i) / 32767.0);
    }
    return out;
}

// The first `skip` samples are left out so that the filter's start does not count. There must be
// more samples than that, since the difference is unsigned and a divisor.
double rms(const std::vector<double> &samples, size_t skip)
{
    double sum = 0;
    for (size_t i = skip; i < samples.size(); ++i) {
        sum += samples[i] * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(samples.size() - skip));
}

QByteArray convertInChunks(CaptureFormat format, const std::vector<float> &samples, qsizetype chunk)
{
    RelayResampler resampler(format.sampleRate, format.channels);
    QByteArray out;
    const auto frames = static_cast<qsizetype>(samples.size()) / format.channels;
    for (qsizetype at = 0; at < frames; at += chunk) {
        // `at` counts frames while the data is interleaved floats, hence the factor. The last
        // chunk may be shorter.
        resampler.convert(samples.data() + at * format.channels, std::min(chunk, frames - at), out);
    }
    return out;
}

// Buffers of any size convert as one stream: the joins leave no trace.
TEST(RelayResamplerTest, ConsecutiveBuffersConvertAsOneStream)
{
    for (const CaptureFormat format : {CaptureFormat{48000, 2}, CaptureFormat{44100, 1}, CaptureFormat{16000, 1}}) {
        const std::vector<float> tone = SampleAudioCapture::tone(format, 1.0, 440, 0.5);
        // A chunk of one second's frames takes the whole tone in a single call, which is the
        // reference for the split runs.
        const QByteArray whole = convertInChunks(format, tone, format.sampleRate);
        for (const qsizetype chunk : {qsizetype(1), qsizetype(997), qsizetype(3528), qsizetype(3840)}) {
            EXPECT_EQ(convertInChunks(format, tone, chunk), whole) << format.sampleRate << " Hz in chunks of " << chunk;
        }
        EXPECT_NEAR(static_cast<double>(whole.size() / 2), 24000.0, 2.0) << format.sampleRate;
    }
}

// Speech frequencies keep their level; what 24 kHz cannot carry is filtered out instead of
// folding back as noise.
TEST(RelayResamplerTest, KeepsSpeechAndDropsWhatCannotBeCarried)
{
    const CaptureFormat format{48000, 1};
    struct Case {
        double frequency;
        double low;
        double high;
    };
    for (const Case &c : {Case{1000, 0.97, 1.02}, Case{4000, 0.97, 1.02}, Case{15000, 0.0, 0.05}, Case{20000, 0.0, 0.02}}) {
        const std::vector<float> tone = SampleAudioCapture::tone(format, 0.5, c.frequency, 0.5);
        const auto out = samplesOf(convertInChunks(format, tone, 3840));
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, so a ratio of 1 means
        // an unchanged level. 24 kHz carries up to 12 kHz: unfiltered, 15 kHz would fold to 9 kHz
        // and show up here as level.
        const double ratio = rms(out, 64) / (0.5 / std::sqrt(2.0));
        EXPECT_GE(ratio, c.low) << c.frequency << " Hz";
        EXPECT_LE(ratio, c.high) << c.frequency << " Hz";
    }
}

TEST(RelayResamplerTest, ChannelsAreAveragedAndLoudAudioIsClipped)
{
    const CaptureFormat format{24000, 2};
    RelayResampler resampler(format.sampleRate, format.channels);
    const std::vector<float> frames = {1.0f, 0.0f, 0.5f, 0.5f, 3.0f, 3.0f, -3.0f, -3.0f};
    QByteArray out;
    resampler.convert(frames.data(), 4, out);
    // The output is appended to, so this call adds a fifth value after the first four. With 24 kHz
    // on both sides, each frame gives one sample.
    resampler.convert(frames.data(), 1, out);
    const auto values = samplesOf(out);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_NEAR(values[0], 0.5, 1e-4);
    EXPECT_NEAR(values[1], 0.5, 1e-4);
    EXPECT_NEAR(values[2], 1.0, 1e-9);
    EXPECT_NEAR(values[3], -1.0, 1e-9);
    EXPECT_NEAR(values[4], 0.5, 1e-4);
    EXPECT_FALSE(RelayResampler(0, 1).isValid());
}

} // namespace
} // namespace quillary
