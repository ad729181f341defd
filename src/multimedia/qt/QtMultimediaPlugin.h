#pragma once

#include "multimedia/MultimediaBackend.h"

#include <QObject>

namespace quillary {

// The plugin's root object: players and audio input over Qt's multimedia module.
class QtMultimediaPlugin : public QObject, public MultimediaBackend {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuillaryMultimediaBackend_iid)
    Q_INTERFACES(quillary::MultimediaBackend)
public:
    [[nodiscard]] std::unique_ptr<MediaPlayerBackend> createPlayer(MediaPlayerBackend::Listener *listener) override;
    [[nodiscard]] std::shared_ptr<AudioInputDevice> defaultAudioInput() override;
};

} // namespace quillary
