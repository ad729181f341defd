#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace quillary {

// The shape of captured audio: 32-bit float samples, channels interleaved.
struct CaptureFormat {
    int sampleRate = 0;
    int channels = 0;
    bool operator==(const CaptureFormat &) const = default;
};

// One captured buffer, borrowed for the length of the tap call: frames × channels floats.
struct AudioBufferView {
    const float *samples = nullptr;
    qsizetype frames = 0;
    CaptureFormat format;
};

// Milliseconds of the clock a source's audio keeps to: no more audio comes from it than this
// clock runs. Callable from any thread.
using CaptureClock = std::function<qint64()>;
// This computer's steady clock, which a sound device's audio keeps to.
[[nodiscard]] CaptureClock steadyCaptureClock();

// A source of captured audio: the microphone in the application, a file or generated samples in
// tests and benchmarks. The tap runs on the source's own thread, one call per buffer, in order.
class AudioCapture {
public:
    using Tap = std::function<void(const AudioBufferView &buffer)>;

    virtual ~AudioCapture() = default;

    // The format the tap will receive.
    [[nodiscard]] virtual CaptureFormat format() const = 0;
    // The clock its audio keeps to: the steady clock for a device; none for a source without
    // time of its own (samples handed over as fast as they are taken).
    [[nodiscard]] virtual CaptureClock clock() const { return steadyCaptureClock(); }
    // Starts delivering buffers of about bufferFrames frames to tap. Throws when the source
    // cannot start; nothing is delivered then.
    virtual void start(qsizetype bufferFrames, Tap tap) = 0;
    // Stops the source; once it returns the tap is never called again. Safe to call twice.
    virtual void stop() = 0;
};

// Makes the capture of one recording; throws when no source can be opened.
using AudioCaptureFactory = std::function<std::unique_ptr<AudioCapture>()>;

} // namespace quillary
