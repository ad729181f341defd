#pragma once

#include "recording/AudioCapture.h"
#include "recording/CaptureTimeBound.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace quillary {

class AacFileWriter;

// What the voice recorder asks of the thing that records: one file, its time and its level.
// Main thread only.
class VoiceRecordingBackend {
public:
    virtual ~VoiceRecordingBackend() = default;
    // Starts, or resumes after pause(); false when it does not.
    virtual bool record() = 0;
    virtual void pause() = 0;
    // Closes the file; the backend records no more.
    virtual void stop() = 0;
    // Seconds recorded so far.
    [[nodiscard]] virtual double currentTime() const = 0;
    // The average power of the sound since the last reading, in decibels (-160 for none).
    [[nodiscard]] virtual float averagePower() = 0;
    // False once it stopped on its own (the device went away, the disk is full).
    [[nodiscard]] virtual bool isRecording() const = 0;
};

// Makes the backend for a file; null when it cannot be made.
using VoiceRecordingBackendFactory = std::function<std::unique_ptr<VoiceRecordingBackend>(const QString &file)>;

// Records from an audio capture (the default input device in the application, samples in
// tests) into an AAC file in MP4, mono at the capture's rate. The capture thread mixes each
// buffer down, writes it and adds it to the level; paused buffers are dropped, and the file
// holds no more than the time recorded by the capture's clock (CaptureTimeBound).
class CaptureVoiceRecordingBackend : public VoiceRecordingBackend {
public:
    CaptureVoiceRecordingBackend(QString file, AudioCaptureFactory capture);
    ~CaptureVoiceRecordingBackend() override;

    // The default input device.
    static VoiceRecordingBackendFactory factory(AudioCaptureFactory capture = {});

    bool record() override;
    void pause() override;
    void stop() override;
    [[nodiscard]] double currentTime() const override;
    [[nodiscard]] float averagePower() override;
    [[nodiscard]] bool isRecording() const override;

private:
    void take(const AudioBufferView &buffer);

    QString m_file;
    AudioCaptureFactory m_captureFactory;
    std::unique_ptr<AudioCapture> m_capture;
    mutable std::mutex m_lock;
    // Below: guarded by m_lock, shared with the capture thread.
    std::unique_ptr<AacFileWriter> m_writer;
    std::optional<CaptureTimeBound> m_bound;
    int m_rate = 0;
    qint64 m_frames = 0;
    double m_squares = 0;
    qint64 m_levelFrames = 0;
    bool m_paused = false;
    bool m_failed = false;
    bool m_started = false;
    bool m_stopped = false;
};

} // namespace quillary
