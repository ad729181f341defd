/*
 * Holds the state behind the tray icon and open-at-login switches. The first choice is written
 * straight to the preferences; the second goes to the login item and is then read back, so views
 * show what the login item reports and not what was asked for. Both setters emit changed(), the
 * cue for views to read the getters again.
 */
#include "settings/QuickCaptureSettingsModel.h"

#include "capture/LoginItemControlling.h"
#include "platform/Diagnostics.h"
#include "platform/UserDefaults.h"

namespace quillary {

QuickCaptureSettingsModel::QuickCaptureSettingsModel(QuickCapturePreferences preferences, LoginItemControlling *loginItem,
                                                     QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_loginItem(loginItem)
    , m_showInMenuBar(m_preferences.showInMenuBar())
{
    refreshLoginState();
}

void QuickCaptureSettingsModel::setShowInMenuBar(bool on)
{
    m_preferences.defaults().setValue(QuickCapturePreferences::kShowInMenuBarKey, on);
    m_showInMenuBar = on;
    Q_EMIT changed();
}

void QuickCaptureSettingsModel::refreshLoginState()
{
    m_loginEnabled = m_loginItem && m_loginItem->isEnabled();
    m_loginNeedsApproval = m_loginItem && m_loginItem->needsApproval();
    Q_EMIT changed();
}

void QuickCaptureSettingsModel::setOpenAtLogin(bool on)
{
    m_preferences.markLoginSuggestionAnswered();
    m_loginError.reset();
    if (m_loginItem) {
        try {
            m_loginItem->setEnabled(on);
        } catch (const QuillaryError &error) {
            captureDiagnostic(QStringLiteral("quickcapture.login_item.failed"), {{QStringLiteral("enable"), on}}, error);
            m_loginError = QString::fromLatin1(on ? kTurnOnFailedText : kTurnOffFailedText);
        }
    }
    // Runs after success and failure alike, so a refused change puts the switch back; its
    // changed() also announces m_loginError.
    refreshLoginState();
    if (on && m_loginNeedsApproval) {
        openLoginItemSettings();
    }
}

void QuickCaptureSettingsModel::openLoginItemSettings()
{
    if (m_loginItem) {
        m_loginItem->openSettings();
    }
}

} // namespace quillary
