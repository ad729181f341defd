/*
 * Uploads the files of a drop one at a time and turns what went wrong into notices on the model.
 * For each local file, run awaits the uploader, and classify sorts a thrown error into a minutes
 * refusal, a cap or an ordinary failure. The names of unsaved files gather in the report, from
 * which capNotice or failureNotice builds the closing text. The model and its session generation
 * are checked again after each wait, because either can change while the coroutine is suspended.
 */
#include "app/model/FileDropTask.h"

#include "api/APIError.h"
#include "api/QuotaRefusals.h"
#include "app/model/AppModel.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace quillary {

namespace {

// The name the user knows the file by: its last path component (a folder's too).
QString displayName(const QUrl &url)
{
    // cleanPath drops a trailing slash, without which fileName would be empty for a folder:
    // "/tmp/Photos/" gives "Photos". The root has no last component and shows its whole path.
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// How one upload ended, apart from its result.
struct Outcome {
    std::optional<LocalUploadResult> result;
    std::optional<MinutesRefusal> minutes;
    std::optional<CapError> cap;
    // Kept apart from cap because a cap error may come without details and must still end the
    // batch.
    bool capped = false;
};

// Rethrows the stored error to tell its type. A minutes error without its refusal details matches
// neither branch and counts as an ordinary failure, as does any error that is not an APIError.
Outcome classify(const std::exception_ptr &error)
{
    Outcome outcome;
    try {
        std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        if (apiError.kind() == APIError::Kind::minutesExhausted && apiError.minutesRefusal()) {
            outcome.minutes = *apiError.minutesRefusal();
        } else if (apiError.kind() == APIError::Kind::cap) {
            outcome.capped = true;
            if (apiError.capError()) {
                outcome.cap = *apiError.capError();
            }
        }
    } catch (...) {
        // Anything else: the file was not saved, the batch goes on.
    }
    return outcome;
}

RefusalNotice failureNotice(const QStringList &notSaved)
{
    const bool one = notSaved.size() == 1;
    return RefusalNotice{one ? QStringLiteral("A dropped file couldn’t be added") : QStringLiteral("Some dropped files couldn’t be added"),
                         one ? QStringLiteral("add this file") : QStringLiteral("add these files"), std::nullopt,
                         FileDropTask::notSavedText(notSaved)};
}

RefusalNotice capNotice(const std::optional<CapError> &cap, const QStringList &notSaved)
{
    // Without details the notice is built from a 402 "quota_exceeded" error whose other fields are
    // empty, so reaching a cap still gives a notice.
    RefusalNotice notice = cap ? quotaRefusalNotice(*cap) : quotaRefusalNotice(CapError{402, QStringLiteral("quota_exceeded"), {}, {}, {}, {}, {}});
    const QString names = FileDropTask::notSavedText(notSaved);
    // The names follow the notice's own detail after a space, or stand alone when it has none.
    notice.detail = notice.detail && !notice.detail->isEmpty() ? *notice.detail + QLatin1Char(' ') + names : names;
    return notice;
}

} // namespace

QCoro::Task<LocalUploadResult> ServiceFileUploader::upload(QUrl fileURL, bool autoTransform)
{
    return uploadLocalFile(m_services, std::move(fileURL), autoTransform);
}

QString FileDropTask::notSavedText(const QStringList &names)
{
    return QStringLiteral("Not saved: ") + names.join(QStringLiteral(", "));
}

// The parameters are taken by value because the coroutine outlives the call that starts it. The
// shared pointer keeps the uploader alive across the waits, while the QPointer lets the model go
// and turns null.
QCoro::Task<FileDropReport> FileDropTask::run(QPointer<AppModel> model, QList<QUrl> fileURLs,
                                              std::shared_ptr<LocalFileUploader> uploader)
{
    FileDropReport report;
    if (!model || !uploader) {
        co_return report;
    }
    // Compared after each wait to notice that the session has changed.
    const quint64 generation = model->session().sessionGeneration();
    bool failures = false;
    std::optional<CapError> cap;

    for (qsizetype i = 0; i < fileURLs.size(); ++i) {
        const QUrl url = fileURLs.at(i);
        // A drop gives only local files here; anything else yields no file to send.
        if (!url.isLocalFile()) {
            continue;
        }
        // After a sign-out the rest must not land in whichever account comes next.
        if (!model || model->session().sessionGeneration() != generation) {
            co_return report;
        }
        const QString name = displayName(url);
        report.attempted << name;
        Outcome outcome;
        std::exception_ptr error;
        try {
            QCoro::Task<LocalUploadResult> upload = uploader->upload(url, false);
            outcome.result = co_await std::move(upload);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            outcome = classify(error);
        }
        // Any result kind other than failed counts as kept, so the name stays out of notSaved.
        if (outcome.result && outcome.result->kind != LocalUploadResult::Kind::failed) {
            continue;
        }
        report.notSaved << name;
        // The message on the home page covers this refusal, so failures stays unset. The name is
        // still in notSaved and appears in the closing notice if another file causes one.
        if (outcome.minutes) {
            if (model && model->session().sessionGeneration() == generation) {
                model->navigation().setSaveRefusal(SaveRefusalNotice{outcome.minutes->message});
                model->navigation().navigate(AppModel::Destination::home);
            }
            continue;
        }
        if (outcome.capped) {
            // The rest are neither sent nor queued: say which.
            report.stoppedAtCap = true;
            cap = outcome.cap;
            // With five local files and a cap on the third, attempted holds three names and
            // notSaved gains the third, fourth and fifth.
            for (qsizetype rest = i + 1; rest < fileURLs.size(); ++rest) {
                if (fileURLs.at(rest).isLocalFile()) {
                    report.notSaved << displayName(fileURLs.at(rest));
                }
            }
            break;
        }
        failures = true;
    }

    // The last upload may have ended after a sign-out, and its notice must not appear in the next
    // session.
    if (!model || model->session().sessionGeneration() != generation) {
        co_return report;
    }
    // The cap notice comes before the failure notice and covers earlier failures too, since both
    // use the same notSaved list. It is set before the reload, so it does not wait for the list.
    if (report.stoppedAtCap) {
        model->navigation().setRefusalNotice(capNotice(cap, report.notSaved));
    } else if (failures) {
        model->navigation().setRefusalNotice(failureNotice(report.notSaved));
    }
    // The reload runs even when no file was stored, and an error from it leaves the report
    // unchanged.
    try {
        QCoro::Task<void> reload = model->library().reload();
        co_await std::move(reload);
    } catch (...) {
        // The list keeps its rows until the next load that works.
    }
    // Checked once more because the model or its session may have gone during the reload.
    if (model && model->session().sessionGeneration() == generation) {
        // Started, not awaited: the drop is done once the list is fresh.
        QCoro::Task<void> usage = model->sessionFlow().refreshUsage();
    }
    co_return report;
}

} // namespace quillary
