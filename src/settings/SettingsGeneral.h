#pragma once

#include "settings/GeneralSettingsModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quillary {

class BundleInfo;
class AppModel;
class NotificationBus;
class QuickCaptureModel;

// The General tab: import, quick capture (when there is a model for it), storage on this
// machine with the download choice and "Remove All Downloads", the guide, what's new, and
// the version with "Check for updates". The storage figures are read again on every change
// the app model announces and after each removal.
class SettingsGeneral : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        NotificationBus *bus = nullptr;
        const BundleInfo *bundle = nullptr;
        // Null: no quick capture card.
        QuickCaptureModel *quickCapture = nullptr;
        std::function<void()> openLoginItems;
        // Whether the application has release notes to show.
        std::function<bool()> releaseNotesAvailable;
        std::function<void()> checkForUpdates;
    };

    SettingsGeneral(AppModel *model, GeneralSettingsServices services, Hooks hooks, QWidget *parent = nullptr);

    GeneralSettingsModel *model() const { return m_general; }
    QLabel *storageLabel() const { return m_storage; }
    QPushButton *removeDownloadsButton() const { return m_remove; }
    // The segment of a policy; none for anyNetwork.
    QPushButton *segment(MediaDownloadPolicy policy) const;

private:
    void syncStorage();
    void syncPolicy();

    GeneralSettingsModel *m_general;
    Hooks m_hooks;
    QLabel *m_storage = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_automatic = nullptr;
    QPushButton *m_never = nullptr;
};

} // namespace quillary
