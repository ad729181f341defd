#include "UserDefaults.h"

#include "AppPaths.h"
#include "PrivateFile.h"

namespace quillary {

UserDefaults &UserDefaults::shared()
{
    static UserDefaults *instance = new UserDefaults(AppPaths::userDefaultsFile());
    return *instance;
}

namespace {

// The settings hold the owner's e-mail and the writer id: the file is made 0600 before the
// settings first write it, and every later write keeps the mode of the file it replaces.
const QString &privateIniFile(const QString &path)
{
    PrivateFile::createOrRestrict(path);
    return path;
}

} // namespace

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
    m_settings->setValue(key, value);
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    m_settings->remove(key);
    Q_EMIT changed(key);
}

void UserDefaults::sync()
{
    m_settings->sync();
}

} // namespace quillary
