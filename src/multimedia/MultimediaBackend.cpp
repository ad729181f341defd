/*
 * Loads the multimedia plugin once for the process and hands out its backend, or null where there
 * is none.
 */
#include "MultimediaBackend.h"

#include "platform/AppPlugins.h"

#include <QCoreApplication>

namespace quillary {

namespace {

constexpr auto PluginFileName = "quillary-multimedia.so";

MultimediaBackend *loadBackend()
{
    QObject *root = loadAppPlugin(QLatin1String(PluginFileName), QStringLiteral(QUILLARY_PLUGIN_RELATIVE_DIR),
                                  QStringLiteral(QUILLARY_PLUGIN_BUILD_DIR));
    // Null if nothing was loaded or the root object does not implement the interface.
    auto *backend = qobject_cast<MultimediaBackend *>(root);
    // Made on whichever thread asked first, which may end long before the process.
    if (backend && QCoreApplication::instance()) {
        root->moveToThread(QCoreApplication::instance()->thread());
    }
    return backend;
}

} // namespace

MultimediaBackend *MultimediaBackend::shared()
{
    // The static is initialized once, even if several threads ask together; a null result is kept
    // too, so a failed load is not tried again.
    static MultimediaBackend *const backend = loadBackend();
    return backend;
}

std::shared_ptr<AudioInputDevice> defaultAudioInput()
{
    MultimediaBackend *backend = MultimediaBackend::shared();
    return backend ? backend->defaultAudioInput() : nullptr;
}

} // namespace quillary
