#pragma once

#include "platform/QuillaryError.h"

#include <QString>

namespace quillary {

// Whether the application opens when the user logs in, as quick capture sees it. The state is
// read afresh on every call; nothing is cached.
class LoginItemControlling {
public:
    virtual ~LoginItemControlling() = default;

    virtual bool isEnabled() const = 0;
    // Registered but waiting for the user's approval somewhere else.
    virtual bool needsApproval() const = 0;
    // Throws LoginItemError when the change could not be made.
    virtual void setEnabled(bool enabled) = 0;
    // Shows the place where the user can change the login item by hand.
    virtual void openSettings() = 0;
};

// A login item that could not be changed; the reason is for diagnostics, never shown.
class LoginItemError : public QuillaryError {
public:
    explicit LoginItemError(QString reason) : m_reason(std::move(reason)) {}
    QString userText() const override;
    int diagnosticCode() const override { return 7301; }
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// The application's own login item: an XDG autostart entry, "quillary.desktop" in the
// "autostart" folder of the user's config home. The desktop starts every entry there when the
// user logs in, so the entry existing (and not hidden) is the whole state; there is no approval.
class MainAppLoginItem : public LoginItemControlling {
public:
    // The entry starts the running executable.
    MainAppLoginItem();
    // Tests name the executable the entry starts.
    explicit MainAppLoginItem(QString executable);

    bool isEnabled() const override;
    bool needsApproval() const override { return false; }
    void setEnabled(bool enabled) override;
    // The desktops have no common settings pane for autostart entries; nothing to open.
    void openSettings() override {}

    // "$XDG_CONFIG_HOME/autostart/quillary.desktop", with ~/.config when the variable is unset.
    static QString entryPath();
    // The entry's text for the given executable; throws LoginItemError for a path that a desktop
    // entry cannot hold (control characters).
    static QByteArray entryText(const QString &executable);

private:
    QString m_executable;
};

} // namespace quillary
