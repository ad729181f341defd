#include "AudioFileCodec.h"

#include "platform/AppPlugins.h"

#include <QCoreApplication>

namespace quillary {

namespace {

constexpr auto PluginFileName = "quillary-audiocodec.so";

AudioFileCodec *loadCodec()
{
    QObject *root = loadAppPlugin(QLatin1String(PluginFileName), QStringLiteral(QUILLARY_PLUGIN_RELATIVE_DIR),
                                  QStringLiteral(QUILLARY_PLUGIN_BUILD_DIR));
    auto *codec = qobject_cast<AudioFileCodec *>(root);
    // Made on whichever thread asked first, which may end long before the process.
    if (codec && QCoreApplication::instance()) {
        root->moveToThread(QCoreApplication::instance()->thread());
    }
    return codec;
}

} // namespace

AudioFileCodec *AudioFileCodec::shared()
{
    static AudioFileCodec *const codec = loadCodec();
    return codec;
}

} // namespace quillary
