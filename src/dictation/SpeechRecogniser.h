#pragma once

#include "multimedia/AudioFormat.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

// One buffer of captured sound in the input's own format; nothing is converted on the way
// from the capture thread to the recogniser.
struct DictationAudio {
    QByteArray bytes;
    AudioFormat format;
};

// What a recognition task reports: the whole text of its utterance so far (never an
// increment), whether the task is done with it, and when its first word began, in seconds
// from the start of the task's audio (none when the result has no words with times).
struct RecognitionResult {
    QString text;
    bool isFinal = false;
    std::optional<double> firstSegmentTime;
};

// One running recognition: it takes audio until it ends on its own (a final result or an
// error) or is cancelled. append() is called on the capture thread; the others on the main
// thread.
class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    virtual void append(const DictationAudio &audio) = 0;
    // No more audio will come: the task reports what it has as final.
    virtual void endAudio() = 0;
    // Reports nothing more.
    virtual void cancel() = 0;
};

// A speech recogniser for English. Its handler may be called on any thread; the engine hops
// to its own thread before it looks at a result.
class SpeechRecogniser {
public:
    using Handler = std::function<void(std::optional<RecognitionResult> result, std::optional<QString> error)>;

    virtual ~SpeechRecogniser() = default;
    // False when the recogniser cannot work here (its speech model is missing).
    [[nodiscard]] virtual bool isAvailable() const = 0;
    // False when the speech component that recognises is not there at all (its plugin is
    // missing or did not load), so no model can help.
    [[nodiscard]] virtual bool hasComponent() const { return true; }
    [[nodiscard]] virtual std::shared_ptr<RecognitionTask> startTask(Handler handler) = 0;
};

} // namespace quillary
