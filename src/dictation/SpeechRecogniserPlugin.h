#pragma once

#include "dictation/SpeechRecogniser.h"

#include <QtPlugin>

#include <functional>
#include <memory>

namespace quillary {

// Makes the recogniser of the speech plugin. PocketSphinx and the numeric libraries under it
// live in that plugin, loaded by the first dictation, so a start maps none of them.
class SpeechRecogniserFactory {
public:
    virtual ~SpeechRecogniserFactory() = default;
    [[nodiscard]] virtual std::shared_ptr<SpeechRecogniser> createRecogniser() = 0;

    // The plugin's factory, loaded on the first call; null when the plugin is missing or does
    // not load. Main thread only.
    static SpeechRecogniserFactory *shared();
};

// The app's recogniser: asks the plugin for its own on first use (isAvailable() or a task);
// without the plugin it has no component. `factory` stands in for the plugin's (tests).
std::shared_ptr<SpeechRecogniser> pluginSpeechRecogniser(std::function<SpeechRecogniserFactory *()> factory = {});

} // namespace quillary

#define QuillarySpeechRecogniserFactory_iid "app.quillary.SpeechRecogniserFactory/1"
Q_DECLARE_INTERFACE(quillary::SpeechRecogniserFactory, QuillarySpeechRecogniserFactory_iid)
