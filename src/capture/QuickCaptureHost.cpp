#include "QuickCaptureHost.h"

#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "store/OpQueue.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>

namespace quillary {

AppModelCaptureHost::AppModelCaptureHost(AppModel *model, std::function<void()> openWindow,
                                         std::function<bool()> makeWay)
    : m_model(model)
    , m_openWindow(std::move(openWindow))
    , m_makeWay(std::move(makeWay))
{
}

AppModel *AppModelCaptureHost::model() const
{
    return m_model;
}

std::optional<QString> AppModelCaptureHost::sessionTag() const
{
    if (!m_model || m_model->session().phase() != AppModel::Phase::signedIn) {
        return std::nullopt;
    }
    return QStringLiteral("session-") + QString::number(m_model->session().sessionGeneration());
}

std::optional<LibraryItem> AppModelCaptureHost::item(const QString &id) const
{
    if (!m_model) {
        return std::nullopt;
    }
    for (const QList<LibraryItem> *rows : {&m_model->library().pinned(), &m_model->library().items()}) {
        for (const LibraryItem &row : *rows) {
            if (row.userItemId == id) {
                return row;
            }
        }
    }
    const auto &selected = m_model->library().selectedItemCache();
    if (selected && selected->userItemId == id) {
        return selected;
    }
    return std::nullopt;
}

AppModelCaptureHost::QueueSnapshot AppModelCaptureHost::queueSnapshot() const
{
    QueueSnapshot snapshot;
    const OpQueue *queue = m_model ? m_model->services().queue : nullptr;
    if (!queue) {
        return snapshot;
    }
    for (const OpQueue::Op &op : queue->ops()) {
        if (op.kind == OpQueue::Kind::saveUrl) {
            snapshot.urls.append(op.payload.value(QStringLiteral("url")));
        } else if (op.kind == OpQueue::Kind::uploadVoice || op.kind == OpQueue::Kind::uploadFile) {
            snapshot.parked.insert(op.payload.value(QStringLiteral("parked")));
        }
    }
    snapshot.replaying = queue->replaying();
    return snapshot;
}

std::optional<TranscriptionMinutes> AppModelCaptureHost::minutes() const
{
    return m_model ? m_model->session().usageSummary() : std::nullopt;
}

int AppModelCaptureHost::queuedLinkCount(const QString &link) const
{
    const OpQueue *queue = m_model ? m_model->services().queue : nullptr;
    if (!queue) {
        return 0;
    }
    return static_cast<int>(std::count_if(queue->ops().begin(), queue->ops().end(), [&](const OpQueue::Op &op) {
        return op.kind == OpQueue::Kind::saveUrl && op.payload.value(QStringLiteral("url")) == link;
    }));
}

QCoro::Task<QuickCaptureHost::AnalyzedLink> AppModelCaptureHost::analyzeCapturedLink(QString link, bool adapt)
{
    if (!m_model || !m_model->services().api) {
        co_return AnalyzedLink{};
    }
    const int before = queuedLinkCount(link);
    QCoro::Task<std::optional<QString>> sending = m_model->services().api->analyzeURL(link, adapt);
    std::optional<QString> id = co_await std::move(sending);
    const bool queued = !id && queuedLinkCount(link) > before;
    co_return AnalyzedLink{std::move(id), queued};
}

QCoro::Task<LocalUploadResult> AppModelCaptureHost::uploadCapturedFile(QUrl file)
{
    if (!m_model) {
        co_return LocalUploadResult::failed(QString());
    }
    LocalUploadServices services{m_model->services().api, m_model->services().queue, {}};
    QCoro::Task<LocalUploadResult> uploading = uploadLocalFile(std::move(services), std::move(file), false);
    co_return co_await std::move(uploading);
}

QCoro::Task<std::optional<QString>> AppModelCaptureHost::saveQuickNote(QString text)
{
    if (!m_model) {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> saving = m_model->actions().saveQuickNote(std::move(text));
    co_return co_await std::move(saving);
}

QCoro::Task<void> AppModelCaptureHost::reloadAfterCapture()
{
    const QPointer<AppModel> model = m_model;
    if (!model) {
        co_return;
    }
    QCoro::Task<void> reload = model->library().reloadQuietly();
    co_await std::move(reload);
    if (model) {
        QCoro::Task<void> usage = model->sessionFlow().refreshUsage();
        co_await std::move(usage);
    }
}

QCoro::Task<std::optional<LibraryItem>> AppModelCaptureHost::fetchItem(QString id)
{
    if (!m_model || !m_model->services().api) {
        co_return std::nullopt;
    }
    std::optional<LibraryItem> item;
    try {
        QCoro::Task<LibraryItem> fetching = m_model->services().api->fetchItem(std::move(id));
        item = co_await std::move(fetching);
    } catch (...) {
        // A recent keeps its status; the next showing of the panel asks again.
    }
    co_return item;
}

void AppModelCaptureHost::replaceItem(const LibraryItem &item)
{
    if (m_model) {
        m_model->library().replaceItem(item);
    }
}

namespace {

QCoro::Task<void> createNoteAndShowLibrary(QPointer<AppModel> model)
{
    QCoro::Task<void> creating = model->actions().createNote();
    co_await std::move(creating);
    if (model) {
        model->navigation().navigate(AppModel::Destination::library);
    }
}

} // namespace

void AppModelCaptureHost::openFromQuickCapture(QuickCaptureDestination destination)
{
    if (!m_model) {
        return;
    }
    if (m_makeWay && !m_makeWay()) {
        openMainWindow();
        return;
    }
    if (destination == QuickCaptureDestination::newNote) {
        createNoteAndShowLibrary(m_model);
    } else {
        m_model->navigation().navigate(AppModel::Destination::home);
        m_model->navigation().setRecordStudioRequested(true);
    }
    openMainWindow();
}

void AppModelCaptureHost::openItem(const QString &id)
{
    if (!m_model) {
        return;
    }
    if (m_makeWay && !m_makeWay()) {
        openMainWindow();
        return;
    }
    m_model->navigation().navigate(AppModel::Destination::library);
    m_model->library().selectItem(id);
    openMainWindow();
}

void AppModelCaptureHost::openSettings()
{
    if (!m_model) {
        return;
    }
    m_model->navigation().setSettingsRequested(true);
    openMainWindow();
}

void AppModelCaptureHost::openMainWindow()
{
    if (m_openWindow) {
        m_openWindow();
    }
}

void openMainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<QMainWindow *>(widget);
        if (!window || !(window->isVisible() || window->isMinimized())) {
            continue;
        }
        if (window->isMinimized()) {
            window->showNormal();
        }
        window->raise();
        window->activateWindow();
        return;
    }
    QDesktopServices::openUrl(QUrl(QStringLiteral("quillarymac://open")));
}

} // namespace quillary
