#include "UserDefaults.h"

#include "AppPaths.h"
#include "PrivateFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QThread>

namespace quillary {

UserDefaults &UserDefaults::shared()
{
    static UserDefaults *instance = new UserDefaults(AppPaths::userDefaultsFile());
    return *instance;
}

namespace {

// The settings take a lock file beside the file for each write. A process killed between
// making that file and writing its owner into it leaves an empty one that names no process,
// so it is not seen as stale until it is 30 s old, and every write of the next start would
// wait for it on the main thread. Such a file is removed before the settings are opened;
// a lock that names its owner is left to the settings' own stale check.
void removeUnreadableLock(const QString &lockPath)
{
    if (!QFileInfo::exists(lockPath)) {
        return;
    }
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application)) {
        QFile::remove(lockPath);
    }
}

// The settings hold the owner's e-mail and the writer id: the file is made 0600 before the
// settings first write it, and every later write keeps the mode of the file it replaces.
const QString &privateIniFile(const QString &path)
{
    PrivateFile::createOrRestrict(path);
    removeUnreadableLock(path + QStringLiteral(".lock"));
    return path;
}

QMutex g_writeHookMutex;
std::function<void()> g_mainThreadWriteHook;

void noteWrite()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        return;
    }
    const QMutexLocker lock(&g_writeHookMutex);
    if (g_mainThreadWriteHook) {
        g_mainThreadWriteHook();
    }
}

} // namespace

void UserDefaults::setMainThreadWriteHookForTesting(std::function<void()> hook)
{
    const QMutexLocker lock(&g_writeHookMutex);
    g_mainThreadWriteHook = std::move(hook);
}

UserDefaults::UserDefaults(const QString &iniPath, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(privateIniFile(iniPath), QSettings::IniFormat))
{
}

QVariant UserDefaults::value(const QString &key) const
{
    return m_settings->value(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid() || v.typeId() == QMetaType::QStringList) {
        return std::nullopt;
    }
    return v.toString();
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) {
        return std::nullopt;
    }
    // INI files give back strings; accept the two spellings QSettings writes.
    const QString s = v.toString();
    if (v.typeId() == QMetaType::Bool || s == QLatin1String("true") || s == QLatin1String("false")) {
        return v.toBool();
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) {
        return std::nullopt;
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    // A value equal to the one held is not set again: a set makes the settings rewrite the
    // whole file behind its lock on the main thread, and a signed-in start sets several that
    // rarely change (the owner, the gate's record, the release seen). A value read back from
    // the file in another type compares unequal and is written.
    if (!m_settings->contains(key) || m_settings->value(key) != value) {
        noteWrite();
        m_settings->setValue(key, value);
    }
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    noteWrite();
    m_settings->remove(key);
    Q_EMIT changed(key);
}

void UserDefaults::sync()
{
    m_settings->sync();
}

} // namespace quillary
