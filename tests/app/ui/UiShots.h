#pragma once

#include <QDir>
#include <QImage>
#include <QString>

namespace quillary::test {

// Saves a rendering for a person to look at when QUILLARY_UI_SHOTS names a folder; tests
// never depend on it.
inline void saveUiShot(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUILLARY_UI_SHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name);
}

} // namespace quillary::test
