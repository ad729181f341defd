/*
 * Records captured sound into one mono AAC file and keeps the running time and level that a meter
 * polls. The first record() opens capture and writer, and the capture then feeds take(), which
 * writes frames and adds to the counters that currentTime() and averagePower() read. Those
 * counters and the state flags are shared between threads under m_lock. After stop() or a failed
 * write, record() returns false for good.
 */
#include "VoiceRecordingBackend.h"

#include "recording/AacFileWriter.h"
#include "recording/LiveRecordingStudio.h"

#include <QFile>

#include <cmath>
#include <vector>

namespace quillary {

CaptureVoiceRecordingBackend::CaptureVoiceRecordingBackend(QString file, AudioCaptureFactory capture)
    : m_file(std::move(file))
    , m_captureFactory(std::move(capture))
{
}

CaptureVoiceRecordingBackend::~CaptureVoiceRecordingBackend()
{
    stop();
}

VoiceRecordingBackendFactory CaptureVoiceRecordingBackend::factory(AudioCaptureFactory capture)
{
    if (!capture)
        capture = LiveRecordingStudio::defaultAudioCapture();
    return [capture](const QString &file) -> std::unique_ptr<VoiceRecordingBackend> {
        return std::make_unique<CaptureVoiceRecordingBackend>(file, capture);
    };
}

bool CaptureVoiceRecordingBackend::record()
{
    {
        std::lock_guard lock(m_lock);
        if (m_stopped || m_failed)
            return false;
        // Resuming keeps the same capture, writer and frame count, so the new sound continues the
        // same file.
        if (m_started) {
            m_paused = false;
            m_bound->run();
            return true;
        }
    }
    try {
        m_capture = m_captureFactory();
        if (!m_capture)
            return false;
        const CaptureFormat format = m_capture->format();
        auto writer = std::make_unique<AacFileWriter>(m_file, format.sampleRate, 1);
        {
            std::lock_guard lock(m_lock);
            m_writer = std::move(writer);
            m_bound.emplace(format.sampleRate, m_capture->clock());
            m_bound->run();
            m_rate = format.sampleRate;
            m_started = true;
        }
        // The state is complete before the capture starts, because take() drops buffers while
        // there is no writer. At 48000 Hz the size asked for is 2400, a twentieth of the rate.
        m_capture->start(format.sampleRate / 20, [this](const AudioBufferView &buffer) { take(buffer); });
        return true;
    } catch (...) {
        m_capture.reset();
        std::lock_guard lock(m_lock);
        if (m_writer)
            m_writer->close();
        m_writer.reset();
        m_started = false;
        // A recording that never began leaves no draft behind.
        QFile::remove(m_file);
        return false;
    }
}

void CaptureVoiceRecordingBackend::take(const AudioBufferView &buffer)
{
    // Mixing uses only local data, so it runs before the lock is taken. A stereo frame of 0.2 and
    // 0.6 becomes 0.4.
    const int channels = std::max(1, buffer.format.channels);
    std::vector<float> mono(size_t(buffer.frames));
    for (qsizetype frame = 0; frame < buffer.frames; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel)
            sum += buffer.samples[frame * channels + channel];
        const float value = sum / float(channels);
        mono[size_t(frame)] = value;
    }
    std::lock_guard lock(m_lock);
    if (m_paused || m_failed || m_stopped || !m_writer)
        return;
    // The bound may admit fewer frames than arrived. With 1800 of 2400 admitted, only the first
    // 1800 are measured and written, so level, time and file agree.
    const qsizetype frames = m_bound->admit(buffer.frames);
    if (frames == 0)
        return;
    double squares = 0;
    for (qsizetype frame = 0; frame < frames; ++frame)
        squares += double(mono[size_t(frame)]) * double(mono[size_t(frame)]);
    if (!m_writer->write(mono.data(), frames)) {
        m_failed = true;
        return;
    }
    m_frames += frames;
    m_squares += squares;
    m_levelFrames += frames;
}

void CaptureVoiceRecordingBackend::pause()
{
    std::lock_guard lock(m_lock);
    m_paused = true;
    if (m_bound)
        m_bound->pause();
}

void CaptureVoiceRecordingBackend::stop()
{
    // Stopped without holding m_lock, since a buffer still being delivered needs that lock in
    // take() to finish.
    if (m_capture)
        m_capture->stop();
    m_capture.reset();
    std::lock_guard lock(m_lock);
    m_stopped = true;
    if (m_writer)
        m_writer->close();
    m_writer.reset();
}

double CaptureVoiceRecordingBackend::currentTime() const
{
    std::lock_guard lock(m_lock);
    // Counts written frames, not elapsed time: 72000 frames at 48000 Hz give 1.5 seconds. The rate
    // is 0 until a recording has been set up.
    return m_rate > 0 ? double(m_frames) / double(m_rate) : 0.0;
}

float CaptureVoiceRecordingBackend::averagePower()
{
    std::lock_guard lock(m_lock);
    if (m_levelFrames == 0)
        return -160.0f;
    // Reading clears the sums, so each call covers only the sound since the last one. A mean
    // square of 0.01 gives -20 dB; pure silence takes the floor, as its logarithm would be minus
    // infinity.
    const double meanSquare = m_squares / double(m_levelFrames);
    m_squares = 0;
    m_levelFrames = 0;
    return meanSquare > 0 ? float(10.0 * std::log10(meanSquare)) : -160.0f;
}

bool CaptureVoiceRecordingBackend::isRecording() const
{
    std::lock_guard lock(m_lock);
    return m_started && !m_paused && !m_failed && !m_stopped;
}

} // namespace quillary
