#pragma once

#include "api/SyncPages.h"
#include "store/LibraryStore.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;
class Clock;
class ItemTrash;
class LibraryStore;
class OpQueue;

// Keeps the synced copy of the library in the local store in line with the service: reads the
// whole manifest, fetches the items whose fingerprint changed, writes them, brings the Trash
// record in line and removes local copies of items the service no longer lists (without losing
// unsent text). One unforced run every 120 s at most, counted from the start of the last run.
// Main thread only; the writes run on the store's worker thread.
class LibrarySync : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kThrottleMs = 120 * 1000;
    static constexpr int kItemsPerRequest = 25;
    // Fetched items that may wait for the store's current write before the run waits for it.
    static constexpr int kMaxItemsAhead = 250;
    // And at most this much of their text (a single longer item is written alone).
    static constexpr qint64 kMaxBytesAhead = 16 << 20;
    // Diagnostic events of failures a run goes on from or ends on quietly, other than a failed
    // request (which the next run repeats) and a failed item write (kStoreWriteFailed).
    static constexpr auto kPassFailedEvent = "sync.library_pass.failed";
    static constexpr auto kStoreReadFailedEvent = "sync.store_read.failed";

    // What a run works with. Empty members take the process-wide instances.
    struct Services {
        APIClient *client = nullptr;
        // May return null (no local database): runs are then skipped.
        std::function<LibraryStore *()> store;
        OpQueue *queue = nullptr;
        ItemTrash *trash = nullptr;
        Clock *clock = nullptr;
        std::function<bool()> hasSessionCookie;
        // One pass of the offline media downloads, awaited after every complete run.
        std::function<QCoro::Task<void>()> mediaDownloads;
    };

    static LibrarySync &shared();
    // With the process-wide services.
    LibrarySync();
    explicit LibrarySync(Services services, QObject *parent = nullptr);

    // Never throws; every failure ends the run without a word to the user. A failed request
    // is left to the next run; any other failure is reported as a diagnostic event. A forced
    // run ignores the throttle.
    QCoro::Task<void> run(bool force);

    bool syncing() const { return m_syncing; }
    // Set once a run went through all its writes and the prune; stays set.
    bool textOnDevice() const { return m_textOnDevice; }
    // When the last run passed its guards.
    std::optional<QDateTime> lastRun() const { return m_lastRun; }
    // The service has no sync (its manifest answered 404): every later run is skipped.
    bool unavailable() const { return m_unavailable; }

    void setMediaDownloads(std::function<QCoro::Task<void>()> pass) { m_services.mediaDownloads = std::move(pass); }

    // Keeps text that would otherwise be lost as a new local note, queued for creation and a
    // first save.
    QCoro::Task<void> saveRescuedText(QString markdown);

Q_SIGNALS:
    void syncingChanged(bool syncing);
    void textOnDeviceChanged(bool textOnDevice);

private:
    using Manifest = QHash<QString, QString>;

    APIClient &client() const;
    LibraryStore *store() const;
    OpQueue &queue() const;
    ItemTrash &trash() const;
    Clock &clock() const;
    bool hasSessionCookie() const;
    bool sessionEnded(quint64 epoch) const;
    void setSyncing(bool on);

    QCoro::Task<void> pass(LibraryStore *store, quint64 epoch, qint64 generation);
    // The whole manifest, or none when the service has no sync; throws any other failure.
    QCoro::Task<std::optional<Manifest>> fetchManifest();
    // False when a database write failed (the items after it were not written).
    QCoro::Task<bool> writeSyncedItems(QList<LibraryStore::SyncedItemWrite> writes, LibraryStore *store, qint64 generation);
    // Removes the local copies of the stale items (stored, no longer listed) that have no unsent work.
    QCoro::Task<void> prune(QSet<QString> stale, LibraryStore *store, quint64 epoch);
    QCoro::Task<void> clearListedLocalMarks(QSet<QString> listed, LibraryStore *store);

    Services m_services;
    bool m_syncing = false;
    bool m_textOnDevice = false;
    bool m_unavailable = false;
    std::optional<QDateTime> m_lastRun;
};

} // namespace quillary
