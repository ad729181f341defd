#include "AppPaths.h"

#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace quillary::AppPaths {

QString appSupportDir()
{
    // Organisation and application names are fixed so that tests and the app agree even
    // before a QCoreApplication sets them.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    const QString dir = base + QStringLiteral("/Quillary");
    // Everything inside is the user's data: the folder is theirs alone, also when an older
    // version made it open to others.
    PrivateFile::makeOwnDir(dir);
    return dir;
}

QString appSupportSubdir(const QString &name)
{
    const QString dir = childPath(appSupportDir(), name);
    if (dir.isEmpty() || !PrivateFile::makeOwnDir(dir)) {
        return {};
    }
    return dir;
}

QString userDefaultsFile()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Quillary/Quillary.conf");
}

void markExcludedFromBackup(const QString &dir)
{
    const QString tag = dir + QStringLiteral("/CACHEDIR.TAG");
    if (QFileInfo::exists(tag)) {
        return;
    }
    // A failed tag only means a backup tool copies the folder.
    PrivateFile::writeAtomically(tag, "Signature: 8a477f597d28d172789f06886806bc55\n"
                                      "# This folder holds data that Quillary can fetch again.\n");
}

bool isSinglePathComponent(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(u'\0'));
}

QString childPath(const QString &dir, const QString &name)
{
    if (!isSinglePathComponent(name)) {
        return {};
    }
    const QString parent = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    const QString child = QDir::cleanPath(parent + QLatin1Char('/') + name);
    if (!child.startsWith(parent + QLatin1Char('/'))) {
        return {};
    }
    return child;
}

} // namespace quillary::AppPaths
