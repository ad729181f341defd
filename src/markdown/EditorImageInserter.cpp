/*
 * Brings a picture from a file dialog, a file or the clipboard into the note. Each way in raises
 * m_running and starts one EditorImageUpload::run(), which prepares the picture if needed, gets an
 * upload slot, sends the data, finalizes it and hands the resulting address to
 * insertImageMarkdown(). Uploads run on while the user edits, so the inserter may be gone, or the
 * view read-only, by the time one ends; the code checks again after waiting. Destroying the
 * inserter cancels the uploads it started.
 */
#include "markdown/EditorImageInserter.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "endpoints/NoteImageSign.h"
#include "endpoints/StoragePut.h"
#include "markdown/EditorImagePreparation.h"
#include "markdown/DocumentEditorCoordinator.h"
#include "markdown/EditorTextView.h"
#include "markdown/NoteImageAttachment.h"
#include "markdown/MarkdownDocument.h"
#include "platform/Diagnostics.h"
#include "platform/QuillaryError.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace quillary {

namespace {

constexpr auto kImageUploadFailed = "editor.image_upload_failed";
// Applies to pictures streamed from a file; prepared bytes go through putUploadBytes(), which is
// not given it.
constexpr qint64 kImagePutTimeoutMs = 60'000;

// Returns at once; the callback runs later, when a file is picked, and not at all when the dialog
// is cancelled. The dialog deletes itself on closing, and the connection ends with it.
void chooseImageFileInDialog(QWidget *window, std::function<void(const QString &)> chosen)
{
    auto *dialog = new QFileDialog(window, QObject::tr("Insert Image"));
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

// What one upload sends: prepared bytes, or a file that goes as it is and is read while the
// PUT goes out.
struct NoteImagePayload {
    // An empty path means the picture is in bytes; both put() and run() choose by that.
    QByteArray bytes;
    QString path;
    QString mime;
};

// The upload chain, as a free coroutine so that it outlives neither its values nor, through
// the weak pointer, the editor it inserts into.
struct EditorImageUpload {
    // Decoding and re-encoding a large picture must not stall typing.
    static QCoro::Task<std::optional<NoteImagePayload>> prepare(QByteArray bytes)
    {
        // The bytes move into the lambda, so the worker thread has its own data and does not
        // depend on this coroutine's parameter.
        QFuture<std::optional<std::pair<QByteArray, QString>>> preparing =
            QtConcurrent::run([data = std::move(bytes)] { return EditorImagePreparation::prepareImageForUpload(data); });
        const std::optional<std::pair<QByteArray, QString>> prepared = co_await std::move(preparing);
        if (!prepared) {
            co_return std::nullopt;
        }
        co_return NoteImagePayload{prepared->first, {}, prepared->second};
    }

    // slot and payload are references and must live until the task ends. run() ensures this by
    // keeping both as locals while it awaits. Failures arrive as exceptions, also a status outside
    // 200 to 299.
    static QCoro::Task<void> put(APIClient *client, const NoteImageSign &slot, const NoteImagePayload &payload,
                                 CancelToken cancel)
    {
        if (payload.path.isEmpty()) {
            QCoro::Task<void> putting = client->putUploadBytes(slot.signedUrl, payload.bytes, payload.mime, cancel);
            co_await std::move(putting);
            co_return;
        }
        const std::optional<QUrl> target = endpoints::serviceTransferURL(slot.signedUrl, "https", "http");
        if (!target) {
            throw APIError::badURL();
        }
        endpoints::StoragePutBody body;
        auto file = std::make_unique<QFile>(payload.path);
        if (!file->open(QIODevice::ReadOnly)) {
            // Status 0 stands for a failure before there was an HTTP answer.
            throw APIError::http(0, QStringLiteral("storage_put_failed"));
        }
        body.device = std::move(file);
        QCoro::Task<int> putting = endpoints::putToStorage(client->networkAccessManager(), &client->clock(), *target,
                                                           payload.mime.toUtf8(), std::move(body), kImagePutTimeoutMs, cancel);
        const int status = co_await std::move(putting);
        if (status < 200 || status > 299) {
            throw APIError::http(status, QStringLiteral("storage_put_failed"));
        }
    }

    // The parameters are values because the coroutine goes on after its caller has returned.
    // Either ready is set and bytes unused, or bytes still has to be prepared. The caller has
    // already raised m_running, and each way out with a living inserter and no cancellation lowers
    // it exactly once.
    static QCoro::Task<void> run(QPointer<EditorImageInserter> inserter, APIClient *client,
                                 std::optional<NoteImagePayload> ready, QByteArray bytes, CancelToken cancel)
    {
        if (!ready) {
            QCoro::Task<std::optional<NoteImagePayload>> preparing = prepare(std::move(bytes));
            ready = co_await std::move(preparing);
        }
        // A cancelled chain belongs to an inserter that is being destroyed: leave it alone.
        if (!inserter || cancel.isCancelled()) {
            co_return;
        }
        // A picture that cannot be prepared ends here without a beep and without a request to the
        // service.
        if (!ready) {
            --inserter->m_running;
            co_return;
        }
        const NoteImagePayload payload = *ready;
        const qint64 size = payload.path.isEmpty() ? payload.bytes.size() : QFileInfo(payload.path).size();
        QString url;
        bool failed = false;
        // The order is fixed by the data: signing yields the address to send to and the name, and
        // only finalizing under that name yields the address for the note. The handlers just set
        // failed, so the check for a vanished inserter and the count are dealt with once, after
        // the try.
        try {
            QCoro::Task<NoteImageSign> signing = client->signNoteImage(payload.mime, size, cancel);
            const NoteImageSign slot = co_await std::move(signing);
            QCoro::Task<void> putting = put(client, slot, payload, cancel);
            co_await std::move(putting);
            QCoro::Task<QString> finalizing = client->finalizeNoteImage(slot.name, cancel);
            url = co_await std::move(finalizing);
        } catch (const CancelledError &) {
            // The editor went away (handled below) or the client shut down: nothing to insert.
            failed = true;
        } catch (const APIError &) {
            // A refusal or an unreachable service: the user hears the beep.
            failed = true;
        } catch (const TransportError &) {
            // The network failed: the user hears the beep.
            failed = true;
        } catch (...) {
            // Only exceptions of unexpected types are reported; the three kinds above are normal
            // outcomes of network work.
            captureDiagnostic(QLatin1String(kImageUploadFailed), {}, std::current_exception());
            failed = true;
        }
        // The inserter may have been destroyed during the requests, so this must come before
        // m_running is touched.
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
    // Fills in the default dialog and beep, so both can be called without a check even if
    // setServices() is never called from outside.
    setServices({});
    // The callbacks are stored in other objects and may be called after this one is gone, hence
    // the guarded pointer instead of this.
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

// Replaces the whole set: a function left empty goes back to its default, not to the one set
// before. A null client is resolved in client() at each use.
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
    // Running uploads see the cancelled token when they resume and end without touching this
    // object.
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
    // peek() does not move the read position, so readAll() below still gets the file from its
    // first byte. A file of a known type that is over the size limit also takes the re-encoding
    // way.
    if (type && file.size() <= EditorImagePreparation::kMaxUploadBytes) {
        ++m_running;
        QCoro::Task<void> upload = EditorImageUpload::run(QPointer<EditorImageInserter>(this), client(),
                                                          NoteImagePayload{{}, path, *type}, {}, m_cancel.token());
        // Dropping the task object does not stop the coroutine, which runs on by itself.
        Q_UNUSED(upload);
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll() cannot report a failure itself; without this check a partly read picture would be
    // uploaded.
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

// Not a coroutine itself, so m_running is already raised when the call returns. The returned task
// lets a caller wait for the end of the upload.
QCoro::Task<void> EditorImageInserter::uploadImage(QByteArray bytes)
{
    ++m_running;
    return EditorImageUpload::run(QPointer<EditorImageInserter>(this), client(), std::nullopt, std::move(bytes),
                                  m_cancel.token());
}

APIClient *EditorImageInserter::client() const
{
    return m_services.client ? m_services.client : &APIClient::shared();
}

void EditorImageInserter::uploadFailed()
{
    m_services.beep();
}

void EditorImageInserter::insertImageMarkdown(const QString &url)
{
    EditorTextView *view = m_coordinator ? m_coordinator->textView() : nullptr;
    // Checked again because the view can have become read-only while the upload ran; the picture
    // is then not inserted.
    if (!view || view->isReadOnly()) {
        return;
    }
    // The address came from the service, so its picture may be fetched wherever it lies.
    if (url.startsWith(u"http://") || url.startsWith(u"https://")) {
        NoteImageSource::rememberHandedOut(QUrl(url, QUrl::StrictMode));
    }
    // In the text the picture is a single attachment character; its Markdown and address travel in
    // the attributes.
    MDAttributes imageAttributes = MarkdownDocument::imageBlockAttributes(QStringLiteral("![](") + url + u')');
    imageAttributes.attachment = MDAttachment::image(url, std::nullopt);
    const MDAttributedString image(QString(QChar(kAttachmentCharacter)), imageAttributes);

    EditorTextStorage &storage = view->storage();
    // The snapshot has to be taken before the storage changes, or undo would bring back a text
    // that already holds the picture.
    m_coordinator->pushUndoSnapshot(true);
    qsizetype caret = 0;
    if (storage.length() == 0) {
        storage.replace(0, 0, image);
        caret = image.length();
    } else {
        // A caret at the very end has no character behind it, so the last character is used to
        // find the line: length 5 and caret 5 give 4. The text is not empty here, so this never
        // falls below 0.
        const qsizetype at = std::min(storage.length() - 1, view->selectionStart());
        const auto line = storage.lineRange(at);
        qsizetype insertion = line.first + line.second;
        // The picture gets its own line below the caret's line. Going in before the line break
        // lets that break close the picture's line: "ab\ncd" with the caret at 1 inserts at 2,
        // giving ab, picture, cd, and the caret lands at 4, right behind the picture.
        if (line.second > 0 && storage.characterAt(insertion - 1) == u'\n') {
            --insertion;
        }
        MDAttributedString inserted(QStringLiteral("\n"), MarkdownDocument::blockAttributes(MDBlockType::body, 0));
        inserted.append(image);
        storage.replace(insertion, 0, inserted);
        caret = insertion + inserted.length();
    }
    view->setSelectedRange(caret, 0);
    m_coordinator->refreshTypingAttributes();
    m_coordinator->didEdit();
}

} // namespace quillary
