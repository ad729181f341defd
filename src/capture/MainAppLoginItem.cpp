#include "LoginItemControlling.h"

#include "platform/PrivateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace quillary {

QString LoginItemError::userText() const
{
    return QStringLiteral("Couldn't change Open at login.");
}

MainAppLoginItem::MainAppLoginItem() : m_executable(QCoreApplication::applicationFilePath()) {}

MainAppLoginItem::MainAppLoginItem(QString executable) : m_executable(std::move(executable)) {}

QString MainAppLoginItem::entryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base directory spec: a relative value is invalid and is ignored.
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart/quillary.desktop");
}

namespace {

// Quoting of one Exec argument by the desktop entry rules: the argument in double quotes with
// the four reserved characters escaped, '%' doubled (field codes), then the string-level
// escape of the backslash, which the key's value goes through first when it is read.
QString quotedExecArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        if (c == u'%') {
            quoted += u'%';
        }
        quoted += c;
    }
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

} // namespace

QByteArray MainAppLoginItem::entryText(const QString &executable)
{
    for (const QChar c : executable) {
        if (c.category() == QChar::Other_Control) {
            throw LoginItemError(QStringLiteral("the executable's path holds a control character"));
        }
    }
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Quillary\n");
    text += QStringLiteral("Exec=") + quotedExecArgument(executable) + u'\n';
    text += QStringLiteral("Icon=quillary\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool MainAppLoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    // An entry the user hid in the desktop's own startup settings does not start.
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line == QLatin1String("Hidden=true") || line == QLatin1String("X-GNOME-Autostart-enabled=false")) {
            return false;
        }
    }
    return true;
}

void MainAppLoginItem::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (enabled) {
        const auto written = PrivateFile::writeAtomically(path, entryText(m_executable));
        if (!written) {
            throw LoginItemError(written.error);
        }
        return;
    }
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        throw LoginItemError(QStringLiteral("the autostart entry could not be removed"));
    }
}

} // namespace quillary
