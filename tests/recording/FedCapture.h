#pragma once

#include "recording/AudioCapture.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillary::test {

// A microphone the test feeds by hand, on a clock the test moves: it hands over what the test
// gives it when the test says so, so a backlog held by a sound server (a stalled reader, a
// pause's sound handed over after the resume) can come in a burst at any moment. Its clock and
// its feeding may be used from any thread.
class FedCapture : public AudioCapture {
public:
    explicit FedCapture(CaptureFormat format = {48000, 1}) : m_format(format) {}

    CaptureFormat format() const override { return m_format; }
    CaptureClock clock() const override
    {
        return [now = m_now] { return now->load(); };
    }
    void start(qsizetype bufferFrames, Tap tap) override
    {
        std::lock_guard guard(m_lock);
        m_bufferFrames = std::max<qsizetype>(bufferFrames, 1);
        m_tap = std::move(tap);
        if (m_onStart) {
            m_onStart();
        }
    }
    void stop() override
    {
        std::lock_guard guard(m_lock);
        m_tap = nullptr;
    }

    // Moves the capture's clock on.
    void advance(qint64 ms) { *m_now += ms; }
    // Hands over `seconds` of a constant sound at once, in buffers of the size asked for.
    void deliver(double seconds, float value = 0.25f)
    {
        std::lock_guard guard(m_lock);
        qsizetype left = qsizetype(seconds * m_format.sampleRate);
        const std::vector<float> samples(size_t(m_bufferFrames * m_format.channels), value);
        while (left > 0 && m_tap) {
            const qsizetype frames = std::min(left, m_bufferFrames);
            m_tap(AudioBufferView{samples.data(), frames, m_format});
            left -= frames;
        }
    }
    // Hands over `seconds` as a device keeps time: one buffer, then the clock moves by it.
    void deliverInTime(double seconds)
    {
        const qsizetype step = [&] {
            std::lock_guard guard(m_lock);
            return m_bufferFrames;
        }();
        for (qsizetype done = 0; done < qsizetype(seconds * m_format.sampleRate); done += step) {
            advance(step * 1000 / m_format.sampleRate);
            deliver(double(step) / m_format.sampleRate);
        }
    }
    // Runs in start(), with the tap set: what a source had held before it was started.
    void onStart(std::function<void()> fn) { m_onStart = std::move(fn); }

private:
    CaptureFormat m_format;
    std::shared_ptr<std::atomic<qint64>> m_now = std::make_shared<std::atomic<qint64>>(0);
    std::recursive_mutex m_lock;
    qsizetype m_bufferFrames = 1;
    Tap m_tap;
    std::function<void()> m_onStart;
};

} // namespace quillary::test
