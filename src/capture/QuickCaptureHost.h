#pragma once

#include "api/LibraryItem.h"
#include "api/TranscriptionMinutes.h"
#include "app/model/LocalFileUpload.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class AppModel;

// What the main window is to show when quick capture opens it.
enum class QuickCaptureDestination { newNote, record };

// The main window's side of quick capture. The quick-capture model never keeps the main
// model alive: once it is gone, present() is false and the model behaves as having no host.
class QuickCaptureHost {
public:
    virtual ~QuickCaptureHost() = default;

    struct QueueSnapshot {
        // "url" of the queued saveUrl operations, in queue order.
        QStringList urls;
        // "parked" of the queued uploadVoice and uploadFile operations.
        QSet<QString> parked;
        bool replaying = false;
    };
    struct AnalyzedLink {
        std::optional<QString> itemId;
        // No id came back and the link is now waiting in the offline queue.
        bool queued = false;
    };

    virtual bool present() const = 0;
    // "session-<generation>" while signed in; none otherwise and once the host is gone.
    virtual std::optional<QString> sessionTag() const = 0;
    // The item among the pinned rows, the list rows, then the selected item.
    virtual std::optional<LibraryItem> item(const QString &id) const = 0;
    virtual QueueSnapshot queueSnapshot() const = 0;
    virtual std::optional<TranscriptionMinutes> minutes() const = 0;

    // Throws the service's refusals unchanged.
    virtual QCoro::Task<AnalyzedLink> analyzeCapturedLink(QString link, bool adapt) = 0;
    // Streams the file; staged and queued while offline. Throws only the two quota refusals.
    virtual QCoro::Task<LocalUploadResult> uploadCapturedFile(QUrl file) = 0;
    // A note born here; none for a blank text or when it could not be committed.
    virtual QCoro::Task<std::optional<QString>> saveQuickNote(QString text) = 0;
    // The list, then the usage; a failed list reload is dropped.
    virtual QCoro::Task<void> reloadAfterCapture() = 0;
    // GET /api/items/{id}; none for any failure.
    virtual QCoro::Task<std::optional<LibraryItem>> fetchItem(QString id) = 0;
    virtual void replaceItem(const LibraryItem &item) = 0;

    virtual void openFromQuickCapture(QuickCaptureDestination destination) = 0;
    // The library with the item selected, window brought forward.
    virtual void openItem(const QString &id) = 0;
    // Settings in the main window, brought forward.
    virtual void openSettings() = 0;
    virtual void openMainWindow() = 0;
};

// The host over the application's AppModel.
class AppModelCaptureHost : public QuickCaptureHost {
public:
    // openWindow brings the main window forward (or reopens it); makeWay, when given, runs
    // before a request that makes or opens something in the window (a new note, the studio,
    // an item), so that what it asks for is not left behind a sheet there. When it answers
    // false (a sheet there cannot close yet) the request only brings the window forward.
    AppModelCaptureHost(AppModel *model, std::function<void()> openWindow, std::function<bool()> makeWay = {});

    AppModel *model() const;

    bool present() const override { return !m_model.isNull(); }
    std::optional<QString> sessionTag() const override;
    std::optional<LibraryItem> item(const QString &id) const override;
    QueueSnapshot queueSnapshot() const override;
    std::optional<TranscriptionMinutes> minutes() const override;
    QCoro::Task<AnalyzedLink> analyzeCapturedLink(QString link, bool adapt) override;
    QCoro::Task<LocalUploadResult> uploadCapturedFile(QUrl file) override;
    QCoro::Task<std::optional<QString>> saveQuickNote(QString text) override;
    QCoro::Task<void> reloadAfterCapture() override;
    QCoro::Task<std::optional<LibraryItem>> fetchItem(QString id) override;
    void replaceItem(const LibraryItem &item) override;
    void openFromQuickCapture(QuickCaptureDestination destination) override;
    void openItem(const QString &id) override;
    void openSettings() override;
    void openMainWindow() override;

    // Operations in the queue of kind saveUrl whose "url" is exactly link.
    int queuedLinkCount(const QString &link) const;

private:
    QPointer<AppModel> m_model;
    std::function<void()> m_openWindow;
    std::function<bool()> m_makeWay;
};

// Brings the first main window forward (restoring a minimised one); with none open, asks the
// desktop to open "quillarymac://open", which the running instance takes as its deep link.
void openMainWindow();

} // namespace quillary
