#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

namespace quillary::test {

// Saves a look at a widget when QUILLARY_SHOT_DIR names a folder (children a layout adds are
// shown on the next turn of the event loop, so that turn runs first).
inline void guideShot(QWidget &widget, const char *name)
{
    const QByteArray dir = qgetenv("QUILLARY_SHOT_DIR");
    if (!dir.isEmpty()) {
        QCoreApplication::processEvents();
        widget.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + ".png"));
    }
}

} // namespace quillary::test
