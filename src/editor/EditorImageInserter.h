#pragma once

#include "platform/CancelToken.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

class QWidget;

namespace quillary {

class DocumentEditorCoordinator;
class NoteImageUploader;

// The images of one editor: the insert-image command with its file dialog, pasted and dropped
// pictures, and their upload through the uploader the host gives, after which the address
// handed back becomes an image paragraph after the caret's line.
// A failed upload beeps and leaves the text as it was. Owned by the editor's coordinator;
// uploads still running when it goes are cancelled and insert nothing.
class EditorImageInserter : public QObject {
    Q_OBJECT
public:
    struct Services {
        // Asks for one image file over window and calls chosen with its path; never called
        // when the user cancels. Unset: the desktop's file dialog, window-modal.
        std::function<void(QWidget *window, std::function<void(const QString &path)> chosen)> chooseImageFile;
        // Unset: pictures are not stored and the user hears the beep.
        std::shared_ptr<NoteImageUploader> uploader;
        std::function<void()> beep;
    };

    explicit EditorImageInserter(DocumentEditorCoordinator *coordinator);
    ~EditorImageInserter() override;
    void setServices(Services services);

    // The insert-image command: a file dialog, then the chosen file's upload.
    void insertImage();
    // Uploads the file, streamed when it goes as it is; a file that cannot be read or is no
    // picture does nothing.
    void insertImageFile(const QString &path);
    // Starts the upload of pasted or dropped bytes; the editor stays usable meanwhile.
    void pasteImage(const QByteArray &bytes);
    // Prepares the bytes, uploads them and inserts the image; ends when that is done.
    QCoro::Task<void> uploadImage(QByteArray bytes);
    // Inserts the image paragraph for the address after the caret's line.
    void insertImageMarkdown(const QString &url);

    // Uploads started and not yet ended.
    [[nodiscard]] int uploadsRunning() const { return m_running; }

private:
    friend struct EditorImageUpload;
    void uploadFailed();

    QPointer<DocumentEditorCoordinator> m_coordinator;
    Services m_services;
    CancelSource m_cancel;
    int m_running = 0;
};

} // namespace quillary
