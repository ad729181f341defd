/*
 * Adds up the milliseconds between run() and pause(), and admit() turns that sum into the total
 * number of frames the recording may hold, less the frames already kept.
 */
#include "CaptureTimeBound.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quillary {

CaptureClock steadyCaptureClock()
{
    return [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
}

CaptureTimeBound::CaptureTimeBound(int sampleRate, CaptureClock clock)
    : m_rate(std::max(sampleRate, 0))
    , m_now(std::move(clock))
{
}

void CaptureTimeBound::run()
{
    if (m_now && !m_runningSince) {
        m_runningSince = m_now();
    }
}

void CaptureTimeBound::pause()
{
    if (m_runningSince) {
        m_recordedMs += std::max<qint64>(m_now() - *m_runningSince, 0);
        m_runningSince.reset();
    }
}

double CaptureTimeBound::recordedSeconds() const
{
    const qint64 running = m_runningSince ? std::max<qint64>(m_now() - *m_runningSince, 0) : 0;
    return double(m_recordedMs + running) / 1000.0;
}

qsizetype CaptureTimeBound::admit(qsizetype frames)
{
    frames = std::max<qsizetype>(frames, 0);
    if (!m_now) {
        return frames;
    }
    const double allowedSeconds = recordedSeconds() * (1.0 + kDrift) + kAheadSeconds;
    const qint64 allowed = qint64(std::ceil(allowedSeconds * m_rate));
    // At 48000 Hz with nothing recorded yet, allowed is 24000: with 23000 frames already kept, a
    // buffer of 4096 has its first 1000 taken, and the next buffer gets none until the clock moves
    // on.
    const qsizetype taken = qsizetype(std::clamp<qint64>(allowed - m_kept, 0, frames));
    m_kept += taken;
    return taken;
}

} // namespace quillary
