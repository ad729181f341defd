#pragma once

#include "dictation/SpeechRecogniserPlugin.h"

#include <QObject>

namespace quillary {

// The speech plugin's root object: recognisers over PocketSphinx and Debian's English model.
class PocketSphinxPlugin : public QObject, public SpeechRecogniserFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuillarySpeechRecogniserFactory_iid)
    Q_INTERFACES(quillary::SpeechRecogniserFactory)
public:
    [[nodiscard]] std::shared_ptr<SpeechRecogniser> createRecogniser() override;
};

} // namespace quillary
