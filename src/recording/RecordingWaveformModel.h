#pragma once

#include <array>
#include <optional>

namespace quillary {

// The level history of a running recording: seven bars, oldest first, fed with one level per
// captured buffer. A plain value; its owner changes it on the main thread and announces it.
struct RecordingWaveformModel {
    static constexpr int kBarCount = 7;

    std::array<double, kBarCount> bars{};
    // The smoothed level.
    double envelope = 0;
    // Seconds on a monotonic clock: the last sample, and the last time the bars moved.
    std::optional<double> lastSample;
    std::optional<double> lastShift;

    // Takes one level (0 to 1; anything else is limited, a non-finite level counts as 0) at the
    // time `at` in seconds. The bars move at most once a tenth of a second; pushes in between
    // only change the newest bar.
    void push(float level, double at);

    bool operator==(const RecordingWaveformModel &) const = default;
};

} // namespace quillary
