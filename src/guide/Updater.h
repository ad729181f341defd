#pragma once

#include <QObject>

namespace quillary {

// The update wrapper the menu bar reads. The update check itself (reading the configured
// feed and offering the download page) comes with the updates area; until then a check can
// never start, so "Check for Updates…" stays disabled.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
public:
    explicit Updater(QObject *parent = nullptr);

    static Updater &shared();

    // True while a user-started update check may run.
    bool canCheck() const { return m_canCheck; }
    // A user-started check; does nothing while canCheck() is false.
    void checkForUpdates();

Q_SIGNALS:
    void canCheckChanged(bool canCheck);

protected:
    void setCanCheck(bool on);

private:
    bool m_canCheck = false;
};

} // namespace quillary
