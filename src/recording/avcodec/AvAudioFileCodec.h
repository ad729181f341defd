#pragma once

#include "recording/AudioFileCodec.h"

#include <QObject>

namespace quillary {

// The plugin's root object: AAC files through libavcodec's encoder and libavformat's MP4 muxer.
class AvAudioFileCodec : public QObject, public AudioFileCodec {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuillaryAudioFileCodec_iid)
    Q_INTERFACES(quillary::AudioFileCodec)
public:
    AacFileEncoder *createAacEncoder(const QString &path, int sampleRate, int channels, qint64 failAfterBytes,
                                     QString *error) override;
    std::optional<double> duration(const QString &path) override;
    bool finalize(const QString &path) override;
};

} // namespace quillary
