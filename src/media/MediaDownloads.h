#pragma once

#include "media/MediaDownloadPolicy.h"
#include "media/NetworkPathMonitor.h"

#include "api/LibraryItem.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;

class QNetworkReply;

namespace quillary {

// Whether a finished reply delivered the whole body it announced (true when it announced no
// length).
[[nodiscard]] bool completeBody(const QNetworkReply &reply, qint64 received);

class APIClient;
class LibraryStore;
class OpQueue;
class UserDefaults;

// Copies the media of library items to the kept-media folder in the background, two at a
// time, while the policy, the network, the free space and the session allow it. Passes start
// after each library sync, after a policy change and when the network becomes usable.
// Every failure is silent: an item that failed stays eligible for the next pass.
// Main thread only.
class MediaDownloads : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kFreeSpaceFloor = 2'000'000'000;
    static constexpr int kBatchSize = 2;
    static constexpr int kMaxIdLength = 128;
    static constexpr int kMaxExtensionLength = 10;

    // Empty members take the process-wide instances.
    struct Services {
        APIClient *client = nullptr;
        // May return null (no local database): no pass runs then.
        std::function<LibraryStore *()> store;
        OpQueue *queue = nullptr;
        UserDefaults *defaults = nullptr;
        // The network manager that fetches the files; the client's unless set.
        QNetworkAccessManager *network = nullptr;
        std::function<bool()> hasSessionCookie;
        // Free bytes for the kept-media volume; none when unreadable.
        std::function<std::optional<qint64>()> availableCapacity;
        // One item's download; downloadItemMedia unless set (tests of the scheduler).
        std::function<QCoro::Task<bool>(LibraryItem, quint64)> downloadItem;
    };

    // Made on first use; starts the network monitor.
    static MediaDownloads &shared();
    explicit MediaDownloads(Services services, QObject *parent = nullptr);

    const QSet<QString> &downloading() const { return m_downloading; }
    bool running() const { return m_running; }
    std::optional<NetworkPath> path() const { return m_path; }

    MediaDownloadPolicy storedPolicy() const;
    void storePolicy(MediaDownloadPolicy policy);

    // The network and policy gate.
    bool canDownloadNow() const;
    // One pass; returns at once when refused (already running, gate closed, signed out, no store).
    QCoro::Task<void> runMediaDownloads();
    // Downloads and files one item; true when a copy was filed.
    QCoro::Task<bool> downloadItemMedia(LibraryItem item, quint64 sessionEpoch);
    // Deletes every kept copy and its record and opts those items out of later passes.
    void removeAllDownloads();
    // Bytes of the copies recorded in the store (0 without a store).
    QCoro::Task<qint64> keptMediaBytes();
    std::optional<qint64> availableCapacity() const;

    // A network report: a pass starts when the gate turns from closed to open.
    QCoro::Task<void> handlePathUpdate(NetworkPath path);

    // The kept file name of an item fetched from url: "<id>.<extension>". None for an id that is
    // not 1 to 128 of [A-Za-z0-9_-]; the extension is the URL's when it is 1 to 10 of
    // [A-Za-z0-9], else "media".
    static std::optional<QString> keptFileName(const QString &itemId, const QUrl &url);
    // The path of name inside folder; empty when it would resolve anywhere else.
    static QString pathInside(const QString &folder, const QString &name);
    // Free space for the volume of folder, none when it cannot be read.
    static std::optional<qint64> volumeCapacity(const QString &folder);

Q_SIGNALS:
    void downloadingChanged();
    void runningChanged(bool running);

private:
    APIClient &client() const;
    LibraryStore *store() const;
    OpQueue &queue() const;
    UserDefaults *defaults() const;
    bool hasSessionCookie() const;
    bool batchMayStart(quint64 epoch) const;
    bool sessionChanged(quint64 epoch) const;
    void setRunning(bool running);
    void finishDownload(const QString &itemId);
    QCoro::Task<bool> startDownload(LibraryItem item, quint64 epoch);
    // Streams url into a temporary file in folder; the file's path on a 2xx answer, else none.
    QCoro::Task<std::optional<QString>> fetchToTemporary(QUrl url, QString folder);

    Services m_services;
    QSet<QString> m_downloading;
    bool m_running = false;
    std::optional<NetworkPath> m_path;
};

} // namespace quillary
