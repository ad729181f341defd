/*
 * Brings a picture into the editor as an image paragraph: a file from the dialog or raw bytes go
 * through one coroutine, which prepares the bytes if needed, uploads them and inserts the address
 * it gets back. A file that can go unchanged skips the preparation and is handed on by path.
 * Whoever starts the coroutine raises the running count first; the coroutine lowers it once,
 * unless the inserter is gone or cancelled. It checks for both after waiting, since the editor may
 * have closed meanwhile.
 */
#include "editor/EditorImageInserter.h"

#include "editor/EditorImagePreparation.h"
#include "editor/DocumentEditorCoordinator.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "editor/NoteImageUploader.h"
#include "markdown/MarkdownDocument.h"
#include "platform/Diagnostics.h"
#include "platform/QuillaryError.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace quillary {

namespace {

constexpr auto kImageUploadFailed = "editor.image_upload_failed";

// The call returns at once and the answer comes later through fileSelected, so callers must not
// expect a path on return. Cancelling emits no such signal; the dialog then deletes itself and the
// stored callback goes with it.
void chooseImageFileInDialog(QWidget *window, std::function<void(const QString &)> chosen)
{
    auto *dialog = new QFileDialog(window, QObject::tr("Insert Image"), QDir::homePath());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QObject::tr("Images (*.png *.jpg *.jpeg *.webp *.gif *.heic *.heif)"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(chosen)](const QString &path) {
        if (!path.isEmpty()) {
            chosen(path);
        }
    });
    dialog->open();
}

} // namespace

// The upload chain, as a free coroutine so that it outlives neither its values nor, through
// the weak pointer, the editor it inserts into.
struct EditorImageUpload {
    // Decoding and re-encoding a large picture must not stall typing.
    static QCoro::Task<std::optional<NoteImageUpload>> prepare(QByteArray bytes)
    {
        QFuture<std::optional<std::pair<QByteArray, QString>>> preparing =
            QtConcurrent::run([data = std::move(bytes)] { return EditorImagePreparation::prepareImageForUpload(data); });
        const std::optional<std::pair<QByteArray, QString>> prepared = co_await std::move(preparing);
        if (!prepared) {
            co_return std::nullopt;
        }
        co_return NoteImageUpload{prepared->first, {}, prepared->second};
    }

    // Takes its arguments by value because the caller returns at the first suspension while they
    // are still needed. A ready upload skips the preparation and leaves bytes unused.
    static QCoro::Task<void> run(QPointer<EditorImageInserter> inserter, std::shared_ptr<NoteImageUploader> uploader,
                                 std::optional<NoteImageUpload> ready, QByteArray bytes, CancelToken cancel)
    {
        if (!ready) {
            QCoro::Task<std::optional<NoteImageUpload>> preparing = prepare(std::move(bytes));
            ready = co_await std::move(preparing);
        }
        // A cancelled chain belongs to an inserter that is being destroyed: leave it alone.
        if (!inserter || cancel.isCancelled()) {
            co_return;
        }
        // Bytes that are no usable picture end here without a beep; the count still has to go
        // down.
        if (!ready) {
            --inserter->m_running;
            co_return;
        }
        QString url;
        // Stays true for a missing uploader, an empty answer and a thrown error alike, so these
        // three share the beep below.
        bool failed = true;
        if (uploader) {
            try {
                QCoro::Task<std::optional<QString>> uploading = uploader->upload(*ready, cancel);
                const std::optional<QString> stored = co_await std::move(uploading);
                if (stored) {
                    url = *stored;
                    failed = false;
                }
            } catch (const CancelledError &) {
                // The editor went away (handled below): nothing to insert.
            } catch (...) {
                captureDiagnostic(QLatin1String(kImageUploadFailed), {}, std::current_exception());
            }
        }
        if (!inserter || cancel.isCancelled()) {
            co_return;
        }
        --inserter->m_running;
        if (failed) {
            inserter->uploadFailed();
            co_return;
        }
        inserter->insertImageMarkdown(url);
    }
};

EditorImageInserter::EditorImageInserter(DocumentEditorCoordinator *coordinator)
    : QObject(coordinator)
    , m_coordinator(coordinator)
{
    setServices({});
    // Coordinator and view keep these callbacks, so they hold the inserter weakly and do nothing
    // once it is gone.
    QPointer<EditorImageInserter> self(this);
    coordinator->onInsertImage = [self] {
        if (self) {
            self->insertImage();
        }
    };
    if (EditorTextView *view = coordinator->textView()) {
        view->onPasteImage = [self](const QByteArray &bytes) {
            if (self) {
                self->pasteImage(bytes);
            }
        };
    }
}

// Replaces the whole set, so an uploader left out is cleared. Uploads already running keep the
// uploader they were started with.
void EditorImageInserter::setServices(Services services)
{
    m_services = std::move(services);
    if (!m_services.chooseImageFile) {
        m_services.chooseImageFile = chooseImageFileInDialog;
    }
    if (!m_services.beep) {
        m_services.beep = [] { QApplication::beep(); };
    }
}

EditorImageInserter::~EditorImageInserter()
{
    // The weak pointers clear only later, in the QObject destructor; the token already stops a
    // chain that resumes in between.
    m_cancel.cancel();
}

void EditorImageInserter::insertImage()
{
    EditorTextView *view = m_coordinator ? m_coordinator->textView() : nullptr;
    if (!view || view->isReadOnly() || !view->isVisible()) {
        return;
    }
    QPointer<EditorImageInserter> self(this);
    m_services.chooseImageFile(view->window(), [self](const QString &path) {
        if (self) {
            self->insertImageFile(path);
        }
    });
}

void EditorImageInserter::insertImageFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // A picture that goes as it is is streamed from the file; anything else is read whole to
    // be re-encoded.
    const std::optional<QString> type = EditorImagePreparation::sniffImageMIMEType(file.peek(12));
    if (type && file.size() <= EditorImagePreparation::kMaxUploadBytes) {
        ++m_running;
        // Dropping the task does not stop it: a QCoro task starts at once and runs on without its
        // handle.
        QCoro::Task<void> upload = EditorImageUpload::run(QPointer<EditorImageInserter>(this), m_services.uploader,
                                                          NoteImageUpload{{}, path, *type}, {}, m_cancel.token());
        Q_UNUSED(upload);
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, and a cut-off picture must not be uploaded.
    if (file.error() != QFileDevice::NoError) {
        return;
    }
    pasteImage(bytes);
}

void EditorImageInserter::pasteImage(const QByteArray &bytes)
{
    QCoro::Task<void> upload = uploadImage(bytes);
    Q_UNUSED(upload);
}

QCoro::Task<void> EditorImageInserter::uploadImage(QByteArray bytes)
{
    ++m_running;
    return EditorImageUpload::run(QPointer<EditorImageInserter>(this), m_services.uploader, std::nullopt, std::move(bytes),
                                  m_cancel.token());
}

void EditorImageInserter::uploadFailed()
{
    m_services.beep();
}

void EditorImageInserter::insertImageMarkdown(const QString &url)
{
    EditorTextView *view = m_coordinator ? m_coordinator->textView() : nullptr;
    if (!view || view->isReadOnly()) {
        return;
    }
    // The address came from the service, so its picture may be fetched wherever it lies.
    if (url.startsWith(u"http://") || url.startsWith(u"https://")) {
        NoteImageSource::rememberHandedOut(QUrl(url, QUrl::StrictMode));
    }
    MDAttributes imageAttributes = MarkdownDocument::imageBlockAttributes(QStringLiteral("![](") + url + u')');
    imageAttributes.attachment = MDAttachment::image(url, std::nullopt);
    const MDAttributedString image(QString(QChar(kAttachmentCharacter)), imageAttributes);

    EditorTextStorage &storage = view->storage();
    // Taken before the first change, so one undo removes the image and its line break together.
    m_coordinator->pushUndoSnapshot(true);
    qsizetype caret = 0;
    if (storage.length() == 0) {
        storage.replace(0, 0, image);
        caret = image.length();
    } else {
        // The caret may stand after the last character, where there is no character to look up a
        // line by, so it is pulled back to the last one.
        const qsizetype at = std::min(storage.length() - 1, view->selectionStart());
        const auto line = storage.lineRange(at);
        // With "ab\ncd" and the caret in ab, the line ends at 3 including its break; stepping back
        // gives 2. A break and the image go in there, making ab, image and cd three lines, and the
        // caret lands at 2 + 2 = 4, right after the image.
        qsizetype insertion = line.first + line.second;
        if (line.second > 0 && storage.characterAt(insertion - 1) == u'\n') {
            --insertion;
        }
        MDAttributedString inserted(QStringLiteral("\n"), MarkdownDocument::blockAttributes(MDBlockType::body, 0));
        inserted.append(image);
        storage.replace(insertion, 0, inserted);
        caret = insertion + inserted.length();
    }
    view->setSelectedRange(caret, 0);
    view->revealCaret();
    m_coordinator->refreshTypingAttributes();
    m_coordinator->didEdit();
}

} // namespace quillary
