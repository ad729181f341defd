#pragma once

#include "AudioCapture.h"

#include <QtGlobal>

#include <optional>

namespace quillary {

// How much audio a recording may hold: the time it has been recording by the capture's clock,
// its pauses left out, at the capture's rate, and a little over for a device whose clock runs
// apart from that one. The capture drops what comes in while paused, but a sound server whose
// reader stalled (a loaded machine) hands its backlog over later in a burst: a pause's sound
// then arrives after the resume as if it were new, and would make the recording longer than
// the time recorded. A source that runs ahead of real time (a synthetic one) is held to it too.
// Not thread-safe: its owner guards it with the lock that guards the audio it takes.
class CaptureTimeBound {
public:
    // Audio that may come in ahead of the clock: the buffers a source hands over at once.
    static constexpr double kAheadSeconds = 0.5;
    // And a part of the time recorded, for a device whose clock runs fast against ours.
    static constexpr double kDrift = 0.005;

    // No clock: the audio is not bounded.
    CaptureTimeBound(int sampleRate, CaptureClock clock);

    // The time counts from now on (a start, or a resume after pause()).
    void run();
    void pause();
    // How many of `frames` new frames may be kept (the first ones); they count as kept.
    qsizetype admit(qsizetype frames);
    [[nodiscard]] double recordedSeconds() const;

private:
    int m_rate;
    CaptureClock m_now;
    qint64 m_recordedMs = 0;
    std::optional<qint64> m_runningSince;
    qint64 m_kept = 0;
};

} // namespace quillary
