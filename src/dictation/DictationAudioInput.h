#pragma once

#include "dictation/SpeechRecogniser.h"

#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace quillary {

// The sound the dictation listens to. start() begins delivering buffers to the callback on a
// capture thread of the input's own; stop() returns once no more will be delivered.
class DictationAudioInput {
public:
    using Tap = std::function<void(const DictationAudio &audio)>;

    virtual ~DictationAudioInput() = default;
    // Whether there is anything to listen to: on this desktop, whether a default input device
    // exists (there is no microphone permission to ask for).
    [[nodiscard]] virtual bool isAuthorised() const = 0;
    // False when capture could not begin.
    virtual bool start(Tap tap) = 0;
    virtual void stop() = 0;
};

// The default input device through the multimedia plugin, on a thread of its own, in 1024-frame buffers
// of the device's preferred format.
class SystemDictationInput : public DictationAudioInput {
public:
    SystemDictationInput();
    ~SystemDictationInput() override;

    [[nodiscard]] bool isAuthorised() const override;
    bool start(Tap tap) override;
    void stop() override;

private:
    struct Capture;
    std::unique_ptr<QThread> m_thread;
    Capture *m_capture = nullptr;
};

} // namespace quillary
