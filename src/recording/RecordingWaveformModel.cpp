#include "RecordingWaveformModel.h"

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {
constexpr double kFirstStep = 0.1;
constexpr double kLongestStep = 0.5;
constexpr double kRise = 0.05;
constexpr double kFall = 0.25;
constexpr double kFloor = 0.002;
constexpr double kShiftEvery = 0.1;
// A push this close to the last move only updates the newest bar.
constexpr double kShiftSlack = 0.099;
} // namespace

void RecordingWaveformModel::push(float level, double at)
{
    const double x = std::isfinite(level) ? std::clamp(static_cast<double>(level), 0.0, 1.0) : 0.0;
    // Squared, so quiet input stays low and loud input stands out.
    const double target = x * x;
    const double dt = lastSample ? std::clamp(at - *lastSample, 0.0, kLongestStep) : kFirstStep;
    lastSample = at;
    const double constant = envelope < target ? kRise : kFall;
    envelope += (target - envelope) * (1.0 - std::exp(-dt / constant));
    if (envelope < kFloor) {
        envelope = 0;
    }
    if (lastShift && at - *lastShift < kShiftSlack) {
        bars.back() = envelope;
        return;
    }
    std::rotate(bars.begin(), bars.begin() + 1, bars.end());
    bars.back() = envelope;
    // A steady rhythm when samples come unevenly; after a stall, one move and then on from now.
    lastShift = lastShift ? std::max(*lastShift + kShiftEvery, at - kShiftEvery) : at;
}

} // namespace quillary
