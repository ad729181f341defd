/*
 * Keeps quick capture's flags in a defaults store. Objects hold just a pointer to it, so copies
 * see the same values and the store must outlive them.
 */
#include "QuickCapturePreferences.h"

#include "platform/UserDefaults.h"

namespace quillary {

QuickCapturePreferences::QuickCapturePreferences() : m_defaults(&UserDefaults::shared()) {}

QuickCapturePreferences::QuickCapturePreferences(UserDefaults &defaults) : m_defaults(&defaults) {}

bool QuickCapturePreferences::showInMenuBar() const
{
    // With nothing stored this flag is on, while the two below start off.
    return m_defaults->boolean(kShowInMenuBarKey).value_or(true);
}

bool QuickCapturePreferences::savedOnce() const
{
    return m_defaults->boolean(kSavedOnceKey).value_or(false);
}

bool QuickCapturePreferences::loginSuggestionAnswered() const
{
    return m_defaults->boolean(kLoginSuggestionAnsweredKey).value_or(false);
}

void QuickCapturePreferences::markSavedOnce() const
{
    // Const still fits, since only the store changes.
    m_defaults->setValue(kSavedOnceKey, true);
}

void QuickCapturePreferences::markLoginSuggestionAnswered() const
{
    m_defaults->setValue(kLoginSuggestionAnsweredKey, true);
}

} // namespace quillary
