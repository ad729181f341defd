#pragma once

#include "AudioCapture.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class FrameSender;

// The bounds of a recording sink. The backlogs are bounded by count and by age, on the
// capture's clock: a sound server whose reader stalled on a busy machine hands its held sound
// over in a burst, many buffers at once that nobody has yet had time to write or send. Only
// work left waiting as long as that many buffers last shows storage or the relay falling behind.
struct RecordingSinkLimits {
    qint64 maxFileBytes = 50'000'000;
    // Buffers accepted and not yet processed; one more closes the sink once the oldest of them
    // has waited backlogWaitMs (24 buffers of 80 ms).
    int backlog = 24;
    qint64 backlogWaitMs = 1920;
    // Messages handed to the relay and not yet written; at this many streaming stops once the
    // oldest of them has waited inFlightWaitMs (12 messages of 80 ms).
    int inFlight = 12;
    qint64 inFlightWaitMs = 960;
    // Tests of a full disk: writes past this many bytes fail (never when negative).
    qint64 failWritesAfterBytes = -1;
};

// The worker of a live recording. The capture thread hands it every buffer (append); the sink
// copies it and does the real work on a serial queue (a thread) of its own: it appends the audio
// to the AAC file, reports a level, converts it to 16-bit 24 kHz mono and streams it to the relay
// in messages of at most 80 ms. The file comes first: when streaming falls behind or fails the
// sink stops streaming and keeps writing; when the file cannot keep up or reaches its size limit
// it reports a message beginning "Recording stopped", which makes its owner finish.
class RecordingAudioSink {
public:
    static inline const QString kBacklogStop =
        QStringLiteral("Recording stopped because device storage could not keep up. Earlier audio is kept.");
    static inline const QString kSizeLimitStop = QStringLiteral("Recording stopped at the file size limit. Save the captured audio.");
    static inline const QString kLiveTextLost = QStringLiteral("Live text disconnected. Your local recording continues.");

    // Reports a message (the level is then 0) or a level between 0 and 1 (no message). Called
    // on the capture thread, on the sink's queue, and once with the sink's lock held: it must
    // not block and must not call back into the sink.
    using Update = std::function<void(std::optional<QString> message, float level)>;

    using Limits = RecordingSinkLimits;

    // Opens the AAC writer at filePath for audio of this format. Throws APIError::badURL when the
    // format cannot be converted for the relay, the writer's own error when the file cannot be
    // made. socket may be null: nothing is streamed then. With the capture's clock, the audio
    // taken is bounded by the time recorded from now on, pauses left out (CaptureTimeBound);
    // the backlogs' ages are measured on it too (on the steady clock without one).
    static std::shared_ptr<RecordingAudioSink> create(QString filePath, CaptureFormat format, std::shared_ptr<FrameSender> socket,
                                                      Update update, Limits limits = {}, CaptureClock clock = {});
    ~RecordingAudioSink();
    RecordingAudioSink(const RecordingAudioSink &) = delete;
    RecordingAudioSink &operator=(const RecordingAudioSink &) = delete;

    // Capture thread: takes one buffer (as much of it as the time recorded allows) and returns
    // at once.
    void append(const AudioBufferView &buffer);
    // Owner's thread: drops every later buffer, and returns once every buffer accepted before
    // is in the file and handed to the relay and the file is complete.
    QCoro::Task<void> finish();
    void setPaused(bool paused);
    // Stops streaming for good; the file goes on.
    void stopStreaming();
    [[nodiscard]] bool isStreaming() const;

    // Tests: holds the queue before its next buffer until release, so a backlog can build.
    void holdQueue();
    void releaseQueue();

    struct State;

private:
    explicit RecordingAudioSink(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// The length in seconds of the AAC audio in an M4A file, fragmented or not, counted from its
// packets; none when the file cannot be read as audio.
std::optional<double> recordingDuration(const QString &filePath);

// Gives a recording left by an ended process its real length in its header (see
// AudioFileCodec::finalize); false when the file stays as it was. Any thread.
bool finalizeRecording(const QString &filePath);

} // namespace quillary
