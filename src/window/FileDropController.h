#pragma once

#include "window/DropOverlay.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

class QDropEvent;
class QMimeData;

namespace quillary {

class LocalFileUploader;
class AppModel;

// Makes a whole widget (the signed-in shell) a drop target for local files: while a drag
// carrying file URLs is over it the drop overlay covers it, and a drop uploads the files
// one after another (FileDropTask). Other drags pass by untouched. Installed with one line,
// `new FileDropController(host, model)`; the host owns it.
class FileDropController : public QObject {
    Q_OBJECT
public:
    // uploader: how each file is sent; uploadLocalFile over the model's services when null.
    FileDropController(QWidget *host, AppModel *model, std::shared_ptr<LocalFileUploader> uploader = nullptr);
    ~FileDropController() override;

    bool dropTargeted() const { return m_dropTargeted; }
    DropOverlay *overlay() const { return m_overlay; }

    // The local files a drag carries, in order; empty when it carries none.
    static QList<QUrl> localFileURLs(const QMimeData *data);
    // Starts the upload of these files as a drop does; returns at once.
    void dropFiles(QList<QUrl> fileURLs);

Q_SIGNALS:
    void dropTargetedChanged(bool targeted);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isInHost(QObject *object) const;
    void setDropTargeted(bool targeted);
    void fitOverlay();

    QPointer<QWidget> m_host;
    QPointer<AppModel> m_model;
    std::shared_ptr<LocalFileUploader> m_uploader;
    QPointer<DropOverlay> m_overlay;
    bool m_dropTargeted = false;
    // A leave from one child is followed at once by an enter on the next: the overlay hides
    // only when no enter came back within this turn of the event loop.
    bool m_leavePending = false;
};

} // namespace quillary
