#pragma once

#include "dictation/SpeechRecogniser.h"

#include <QString>

#include <memory>

namespace quillary {

// English speech recognition on this computer with PocketSphinx and Debian's US English model.
// One decoder, loaded on first use, runs on a worker thread of its own; a task is one
// utterance: it reports the growing text while the speaker talks and ends with a final result
// when the decoder hears the speech stop.
class PocketSphinxRecogniser : public SpeechRecogniser {
public:
    // Where the model's three parts are.
    struct Model {
        QString acoustic;
        QString language;
        QString dictionary;
        // Debian's pocketsphinx-en-us.
        static Model english();
        [[nodiscard]] bool present() const;
    };

    explicit PocketSphinxRecogniser(Model model = Model::english());
    ~PocketSphinxRecogniser() override;

    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] std::shared_ptr<RecognitionTask> startTask(Handler handler) override;

    struct Core;

private:
    Model m_model;
    std::shared_ptr<Core> m_core;
};

} // namespace quillary
