#pragma once

#include "UpdateFeed.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
#include <QNetworkReply>

namespace quillary {

// The kinds of update cycle, as the updater's delegate sees them end.
enum class UpdateCycleKind { userInitiated, background, updateInformation };

// The role the updater wraps: whether a check can start, whether one is running, a silent
// check for update information and the user-started check, plus the cycle callbacks
// (delivered on the main thread).
class UpdaterBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool canCheckForUpdates() const = 0;
    virtual bool sessionInProgress() const = 0;
    // Reads the feed without any window; ends with didFinishUpdateCycle(updateInformation).
    virtual void checkForUpdateInformation() = 0;
    // The check the user started; its progress and answer are shown in our own dialog.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void foundValidUpdate(const QString &displayVersion);
    // error is empty when the cycle ended without one.
    void didFinishUpdateCycle(quillary::UpdateCycleKind kind, const QString &error);
    void willRelaunch();
};

// What the user-started check shows, step by step.
struct UserUpdateCheck {
    enum class State { checking, upToDate, available, failed };
    State state = State::checking;
    QString version;   // available: the newer version
    QUrl downloadPage; // available: the page "Download" opens
};

// Our own updater: reads one JSON feed (see UpdateFeed.h) and compares it with this build.
// Nothing is downloaded, installed or run; "Download" opens the page the feed names, and only
// when the scheme rule accepts it.
class FeedUpdaterBackend : public UpdaterBackend {
    Q_OBJECT
public:
    struct Settings {
        QUrl feed;
        QString version; // this build's version and build number
        QString build;
        UpdateSchemeRule rule;
        int timeoutMs = 15000;     // without a byte, the transfer ends
        int deadlineMs = 30000;    // the whole check ends, however the bytes come
    };

    FeedUpdaterBackend(Settings settings, QNetworkAccessManager *network, QObject *parent = nullptr);

    // The settings of this process: the bundle's feed and version; for development runs only,
    // QUILLARY_UPDATE_FEED_URL and QUILLARY_UPDATE_ALLOW_LOOPBACK_HTTP=1 override the feed and rule.
    static Settings processSettings();

    bool canCheckForUpdates() const override;
    bool sessionInProgress() const override { return m_reply != nullptr; }
    void checkForUpdateInformation() override;
    void checkForUpdates() override;

    const std::optional<UserUpdateCheck> &userCheck() const { return m_userCheck; }
    // Opens the download page of an available update in the browser (again through the rule).
    void openDownloadPage();
    // The user closed the dialog while checking: the check stops and shows nothing more.
    void cancelUserCheck();
    // Tests replace how a page is opened.
    void setOpenUrl(std::function<bool(const QUrl &)> open) { m_openUrl = std::move(open); }

Q_SIGNALS:
    void userCheckChanged();

private:
    void start(UpdateCycleKind kind);
    void finish(QNetworkReply *reply);

    Settings m_settings;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    UpdateCycleKind m_kind = UpdateCycleKind::updateInformation;
    std::optional<UserUpdateCheck> m_userCheck;
    std::function<bool(const QUrl &)> m_openUrl;
};

} // namespace quillary
