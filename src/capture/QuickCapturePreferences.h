#pragma once

#include <QString>

namespace quillary {

class UserDefaults;

// The three quick-capture choices kept in the user's settings. The panel and the settings
// window read them through here so that the keys and their defaults live in one place.
class QuickCapturePreferences {
public:
    static inline const QString kShowInMenuBarKey = QStringLiteral("quickCapture.showInMenuBar");
    static inline const QString kSavedOnceKey = QStringLiteral("quickCapture.savedOnce");
    static inline const QString kLoginSuggestionAnsweredKey = QStringLiteral("quickCapture.loginSuggestionAnswered");

    // The application's own settings store.
    QuickCapturePreferences();
    explicit QuickCapturePreferences(UserDefaults &defaults);

    UserDefaults &defaults() const { return *m_defaults; }

    // True when absent or when the stored value is not a Boolean.
    bool showInMenuBar() const;
    // Absent counts as false for both.
    bool savedOnce() const;
    bool loginSuggestionAnswered() const;

    // Only ever set to true: the suggestion is offered once, after the first quick capture.
    void markSavedOnce() const;
    void markLoginSuggestionAnswered() const;

private:
    UserDefaults *m_defaults;
};

} // namespace quillary
