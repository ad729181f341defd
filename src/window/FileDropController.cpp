/*
 * Turns a host widget and everything inside it into one drop target for local files, by watching
 * drag events across the application. eventFilter claims the drags that carry local files and
 * leaves others to the widgets they were sent to. It moves the targeted state through
 * setDropTargeted, which drives the overlay and the signal, and a drop hands its files to
 * dropFiles. Leaving is settled one event loop turn late, through m_leavePending, so that crossing
 * between children does not flicker.
 */
#include "window/FileDropController.h"

#include "app/model/FileDropTask.h"
#include "app/model/AppModel.h"
#include "window/DropOverlay.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

namespace quillary {

FileDropController::FileDropController(QWidget *host, AppModel *model, std::shared_ptr<LocalFileUploader> uploader)
    : QObject(host), m_host(host), m_model(model), m_uploader(std::move(uploader))
{
    // A given uploader wins. With neither an uploader nor a model, m_uploader stays null.
    if (!m_uploader && model) {
        const AppModel::Services &services = model->services();
        m_uploader = std::make_shared<ServiceFileUploader>(LocalUploadServices{services.api, services.queue, {}});
    }
    if (!host) {
        return;
    }
    // The host takes drops so the platform offers them to it; children that take drops of
    // their own (text fields) are passed over for file drags by the filter below.
    host->setAcceptDrops(true);
    m_overlay = new DropOverlay(host);
    fitOverlay();
    // Drag events go to the child under the pointer, so a filter on the host alone would miss
    // them; isInHost narrows the application's events down again.
    qApp->installEventFilter(this);
}

FileDropController::~FileDropController()
{
    if (qApp) {
        qApp->removeEventFilter(this);
    }
    // Removed along with the drop target when the controller goes before its host.
    delete m_overlay;
}

QList<QUrl> FileDropController::localFileURLs(const QMimeData *data)
{
    QList<QUrl> files;
    if (!data || !data->hasUrls()) {
        return files;
    }
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile()) {
            files << url;
        }
    }
    return files;
}

void FileDropController::dropFiles(QList<QUrl> fileURLs)
{
    // Runs on by itself until its last upload and the reload are done.
    QCoro::Task<FileDropReport> task = FileDropTask::run(m_model, std::move(fileURLs), m_uploader);
}

bool FileDropController::isInHost(QObject *object) const
{
    if (!m_host || !object->isWidgetType()) {
        return false;
    }
    auto *widget = static_cast<QWidget *>(object);
    return widget == m_host || m_host->isAncestorOf(widget);
}

bool FileDropController::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
        // The overlay is not in a layout, so it has to follow the host's size by hand. The event
        // still goes on to the host.
        if (watched == m_host) {
            fitOverlay();
        }
        return false;
    case QEvent::DragEnter: {
        if (!isInHost(watched)) {
            return false;
        }
        auto *enter = static_cast<QDragEnterEvent *>(event);
        // A drag of web links or plain text gives an empty list and goes on to the widget itself,
        // which may take it.
        if (localFileURLs(enter->mimeData()).isEmpty()) {
            return false;
        }
        enter->setDropAction(Qt::CopyAction);
        enter->accept();
        // Calls off a leave still waiting from the previous child: leaving A sets the flag,
        // entering B clears it, and the queued check then does nothing.
        m_leavePending = false;
        setDropTargeted(true);
        return true;
    }
    case QEvent::DragMove: {
        if (!isInHost(watched)) {
            return false;
        }
        auto *move = static_cast<QDragMoveEvent *>(event);
        if (localFileURLs(move->mimeData()).isEmpty()) {
            return false;
        }
        move->setDropAction(Qt::CopyAction);
        move->accept();
        return true;
    }
    case QEvent::DragLeave:
        // A leave event carries no mime data, so the targeted state tells whether this drag was
        // one accepted here.
        if (!isInHost(watched) || !m_dropTargeted) {
            return false;
        }
        m_leavePending = true;
        QTimer::singleShot(0, this, [this] {
            if (m_leavePending) {
                m_leavePending = false;
                setDropTargeted(false);
            }
        });
        return true;
    case QEvent::Drop: {
        if (!isInHost(watched)) {
            return false;
        }
        auto *drop = static_cast<QDropEvent *>(event);
        QList<QUrl> files = localFileURLs(drop->mimeData());
        if (files.isEmpty()) {
            return false;
        }
        // Accepted at once: the overlay goes before any file is read.
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // A leave check still queued must not act after the drop has settled the state.
        m_leavePending = false;
        setDropTargeted(false);
        dropFiles(std::move(files));
        return true;
    }
    default:
        return false;
    }
}

void FileDropController::setDropTargeted(bool targeted)
{
    if (targeted == m_dropTargeted) {
        return;
    }
    // The state is stored before the signal goes out, so a receiver that asks dropTargeted() gets
    // the new value.
    m_dropTargeted = targeted;
    if (m_overlay) {
        fitOverlay();
        m_overlay->setPresented(targeted);
    }
    Q_EMIT dropTargetedChanged(targeted);
}

void FileDropController::fitOverlay()
{
    if (m_overlay && m_host) {
        m_overlay->setGeometry(m_host->rect());
    }
}

} // namespace quillary
