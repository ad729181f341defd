#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

// The user's choices, kept in an INI file under the XDG config folder with the keys exactly
// as the rest of the application spells them ("quillary.writerId", "libraryListWidth", ...).
class UserDefaults : public QObject {
    Q_OBJECT
public:
    static UserDefaults &shared();

    // A store backed by the given INI file (tests use their own).
    explicit UserDefaults(const QString &iniPath, QObject *parent = nullptr);

    QVariant value(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    bool contains(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    void sync();

    // Called for each write of any instance made on the application's main thread (tests).
    static void setMainThreadWriteHookForTesting(std::function<void()> hook);

Q_SIGNALS:
    void changed(const QString &key);

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace quillary
