#pragma once

#include "media/MediaDownloadPolicy.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quillary {

class BundleInfo;
class LibraryStore;
class MediaDownloads;

// What the General tab reads and changes on this machine. The process wires the shared
// instances; tests give their own.
struct GeneralSettingsServices {
    // On-disk bytes of the local database and its write-ahead log.
    std::function<qint64()> databaseSize;
    // The kept media total; none without a store or when it cannot be read.
    std::function<std::optional<qint64>()> keptMediaBytes;
    // Deletes every downloaded media file and keeps the items from downloading again.
    std::function<void()> removeAllDownloads;
    // Starts one download pass; not awaited.
    std::function<void()> runMediaDownloads;
    // The stored media download policy, and storing one.
    std::function<MediaDownloadPolicy()> storedMediaPolicy;
    std::function<void(MediaDownloadPolicy)> storeMediaPolicy;

    // Over a downloader and the store it keeps its copies in.
    static GeneralSettingsServices over(MediaDownloads &downloads, std::function<LibraryStore *()> store);
    static GeneralSettingsServices processWide();
};

// The database file plus its "-wal" file; a missing or unreadable file counts 0.
qint64 libraryDatabaseSize(const QString &databasePath);
// The kept media total of a store: none without one or when the read fails.
std::optional<qint64> keptMediaBytesOf(LibraryStore *store);
// "On this computer: <text> text · <media> media", sizes in the locale's data-size format.
QString storageLine(qint64 textBytes, qint64 mediaBytes);
// "Version <short> (<build>)": "dev" and "0" for values that are missing or not texts.
QString versionLine(const BundleInfo &bundle);

// The General tab's state: the "Download media" choice, the removal confirmation and the
// storage figures, read afresh on every build. Main thread only.
class GeneralSettingsModel : public QObject {
    Q_OBJECT
public:
    explicit GeneralSettingsModel(GeneralSettingsServices services, QObject *parent = nullptr);

    // The policy the control shows; anyNetwork has no segment, so neither is selected.
    MediaDownloadPolicy mediaPolicy() const { return m_mediaPolicy; }
    // A segment chosen: stores it and starts a download pass; the selected one does nothing.
    void chooseMediaPolicy(MediaDownloadPolicy policy);

    QString storageLine() const;
    // Only with a readable kept media total above 0.
    bool showsRemoveDownloads() const;

    bool confirmingRemoveDownloads() const { return m_confirmingRemove; }
    void requestRemoveDownloads();
    void cancelRemoveDownloads();
    // "Remove Downloads": removes them, then rebuilds the storage figures.
    void removeDownloads();
    qint64 storageRefresh() const { return m_storageRefresh; }

Q_SIGNALS:
    void changed();

private:
    GeneralSettingsServices m_services;
    MediaDownloadPolicy m_mediaPolicy = MediaDownloadPolicy::never;
    bool m_confirmingRemove = false;
    qint64 m_storageRefresh = 0;
};

} // namespace quillary
