#pragma once

#include "capture/QuickCapturePreferences.h"

#include <QObject>

#include <optional>

namespace quillary {

class LoginItemControlling;

// The quick-capture choices as the settings show them: the tray icon and open at login, with
// the login item's state read afresh on each refresh. Main thread only.
class QuickCaptureSettingsModel : public QObject {
    Q_OBJECT
public:
    static constexpr auto kTurnOnFailedText = "Couldn't turn on Open at login. You can allow Quillary in System Settings.";
    static constexpr auto kTurnOffFailedText = "Couldn't turn off Open at login. You can change it in System Settings.";

    QuickCaptureSettingsModel(QuickCapturePreferences preferences, LoginItemControlling *loginItem,
                              QObject *parent = nullptr);

    bool showInMenuBar() const { return m_showInMenuBar; }
    bool loginEnabled() const { return m_loginEnabled; }
    bool loginNeedsApproval() const { return m_loginNeedsApproval; }
    const std::optional<QString> &loginError() const { return m_loginError; }

    // Writes the choice to the settings first, then shows it.
    void setShowInMenuBar(bool on);
    void refreshLoginState();
    // Records the suggestion as answered and changes the login item; a failure sets the error.
    void setOpenAtLogin(bool on);
    void openLoginItemSettings();

Q_SIGNALS:
    void changed();

private:
    QuickCapturePreferences m_preferences;
    LoginItemControlling *m_loginItem;
    bool m_showInMenuBar = true;
    bool m_loginEnabled = false;
    bool m_loginNeedsApproval = false;
    std::optional<QString> m_loginError;
};

} // namespace quillary
