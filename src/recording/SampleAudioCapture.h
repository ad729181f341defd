#pragma once

#include "AudioCapture.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quillary {

// Captured audio that comes from samples in memory (a WAV file read whole, or generated), handed
// out in buffers on a thread of its own like a microphone's. pace 1 delivers in real time, 10
// ten times faster, 0 as fast as the tap takes them. Stops by itself at the end of the samples.
class SampleAudioCapture : public AudioCapture {
public:
    SampleAudioCapture(std::vector<float> interleaved, CaptureFormat format, double pace = 1.0);
    ~SampleAudioCapture() override;

    // A 16-bit or 32-bit float PCM WAV file; null when it cannot be read as one.
    static std::unique_ptr<SampleAudioCapture> fromWav(const QString &path, double pace = 1.0);
    // A tone of this frequency and amplitude, alternating with silence every `spanSeconds`
    // when that is positive (speech-like stretches with pauses between them).
    static std::vector<float> tone(CaptureFormat format, double seconds, double frequency, double amplitude, double spanSeconds = 0);

    [[nodiscard]] CaptureFormat format() const override { return m_format; }
    // Real time at the pace; none at pace 0.
    [[nodiscard]] CaptureClock clock() const override;
    void start(qsizetype bufferFrames, Tap tap) override;
    void stop() override;
    // Every sample was handed to the tap.
    [[nodiscard]] bool isDone() const { return m_done.load(); }

private:
    std::vector<float> m_samples;
    CaptureFormat m_format;
    double m_pace;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace quillary
