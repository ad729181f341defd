/*
 * Sends one local file to the service, or keeps a copy for later when the service cannot be
 * reached. uploadLocalFile() first checks the file on the thread pool, then uploads it under its
 * name and a MIME type derived from the extension. A connection failure leads on to staging: the
 * pool copies the file, and the queue then records the copy and returns a placeholder whose link
 * names it. Quota refusals leave as exceptions, while the other outcomes come back as a
 * LocalUploadResult.
 */
#include "app/model/LocalFileUpload.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "store/OpQueue.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMimeDatabase>
#include <QPromise>
#include <QThreadPool>

#include <QCoroFuture>

#include <exception>

namespace quillary {

namespace {

const QString kOctetStream = QStringLiteral("application/octet-stream");
const QString kPendingPrefix = QStringLiteral("urn:local:pending:");

// Runs work on the shared thread pool; the awaiting coroutine resumes on its own thread.
template <typename T, typename F>
QFuture<T> runOffMainThread(F work)
{
    // QPromise can only be moved, while a job held as a std::function must be copyable, so the
    // lambda shares the promise through a pointer. That also keeps it alive until the job ends.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() {
        // The result must be added before finish(): finishing wakes the waiter, and a result added
        // afterwards is ignored.
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Empty when the file can be sent; otherwise why not. Opens the file but reads none of it.
QString checkReadable(const QString &path)
{
    // isFile() is false for a missing path and for a folder alike, so both give the same text.
    const QFileInfo info(path);
    if (!info.isFile()) {
        return QStringLiteral("The file couldn’t be read.");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("The file couldn’t be read.");
    }
    if (file.size() == 0) {
        return QStringLiteral("The file is empty.");
    }
    return QString();
}

UploadBody bodyFor(const LocalUploadServices &services, const QString &path)
{
    if (!services.openFile) {
        return UploadBody::fromFile(path);
    }
    // The opener and the path are captured by value, so the body does not depend on the caller's
    // services object still existing when the device is opened.
    return UploadBody::fromDevice([open = services.openFile, path]() { return open(path); });
}

bool isQuotaRefusal(const APIError &error)
{
    return error.kind() == APIError::Kind::cap || error.kind() == APIError::Kind::minutesExhausted;
}

} // namespace

QString mimeTypeForFileName(const QString &fileName)
{
    // By the extension alone: names such as "README" or "Makefile" say nothing of the bytes.
    const QString extension = QFileInfo(fileName).suffix();
    if (extension.isEmpty()) {
        return kOctetStream;
    }
    const QMimeDatabase database;
    // The fixed stem keeps the rest of the real name out of the match: "README.txt" is looked up
    // as "file.txt", and "a.tar.gz" as "file.gz", since suffix() takes only the text after the
    // last dot.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || type.name().isEmpty()) {
        return kOctetStream;
    }
    return type.name();
}

QCoro::Task<LocalUploadResult> uploadLocalFile(LocalUploadServices services, QUrl fileURL, bool autoTransform)
{
    if (!fileURL.isLocalFile()) {
        co_return LocalUploadResult::failed(QStringLiteral("Only files on this computer can be added."));
    }
    const QString path = fileURL.toLocalFile();
    QFuture<QString> checking = runOffMainThread<QString>([path]() { return checkReadable(path); });
    const QString problem = co_await checking;
    if (!problem.isEmpty()) {
        co_return LocalUploadResult::failed(problem);
    }
    if (!services.api) {
        co_return LocalUploadResult::failed(QStringLiteral("The file couldn’t be sent."));
    }

    const QString fileName = QFileInfo(path).fileName();
    const QString mime = mimeTypeForFileName(fileName);
    std::optional<QString> itemId;
    // A separate flag is needed because a successful upload may return no item id. The handlers
    // below only record what happened, as co_await is not allowed inside a catch block and staging
    // has to wait.
    bool uploaded = false;
    bool unreachable = false;
    std::exception_ptr quota;
    QString failure;
    try {
        QCoro::Task<std::optional<QString>> upload =
            services.api->uploadFile(bodyFor(services, path), fileName, mime, autoTransform, std::nullopt);
        itemId = co_await std::move(upload);
        uploaded = true;
    } catch (const APIError &error) {
        if (isQuotaRefusal(error)) {
            quota = std::current_exception();
        } else {
            failure = error.userText();
        }
    } catch (const TransportError &) {
        // The client has set its offline flag for connection errors by now.
        unreachable = true;
    } catch (const QuillaryError &error) {
        failure = error.userText();
    } catch (...) {
        failure = QStringLiteral("The file couldn’t be sent.");
    }
    if (quota) {
        std::rethrow_exception(quota);
    }
    if (uploaded) {
        co_return LocalUploadResult::uploaded(itemId.value_or(QString()));
    }
    // Only an unreachable service goes on to staging; a refusal by the service is final and shows
    // its text.
    if (!unreachable) {
        co_return LocalUploadResult::failed(failure);
    }

    if (!services.queue) {
        co_return LocalUploadResult::failed(QStringLiteral("The file couldn’t be kept for later."));
    }
    // The copy runs off the main thread; only the queue's own bookkeeping runs here.
    const QString extension = OpQueue::uploadExtension(fileName);
    QFuture<std::optional<QString>> staging =
        runOffMainThread<std::optional<QString>>([path, extension]() { return OpQueue::stageUploadFile(path, extension); });
    const std::optional<QString> staged = co_await staging;
    if (!staged) {
        co_return LocalUploadResult::failed(QStringLiteral("The file couldn’t be kept for later."));
    }
    const std::optional<LibraryItem> placeholder = services.queue->enqueueStagedUpload(*staged, fileName, mime, autoTransform);
    if (!placeholder) {
        // The queue did not take the copy, so it is deleted here; otherwise it would stay on disk
        // with no entry pointing to it.
        OpQueue::removeStagedUpload(*staged);
        co_return LocalUploadResult::failed(QStringLiteral("The file couldn’t be kept for later."));
    }
    const QString link = placeholder->url;
    if (!link.startsWith(kPendingPrefix) || link.size() == kPendingPrefix.size()) {
        co_return LocalUploadResult::failed(QStringLiteral("The file couldn’t be kept for later."));
    }
    // The prefix has 18 characters, so "urn:local:pending:ab.pdf" gives the reference "ab.pdf".
    co_return LocalUploadResult::queued(link.mid(kPendingPrefix.size()));
}

} // namespace quillary
