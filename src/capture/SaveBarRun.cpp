// The save bar's work with the service: the single save, the bulk run with its three
// workers, and the folder list and folder creation of the folder popover.
#include "SaveBarModel.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "app/model/AppModel.h"
#include "endpoints/EndpointRequests.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"

#include <QJsonObject>

namespace quillary {

namespace {

// Rethrows a stored exception to get a typed value, so callers can branch on kind() outside a
// catch block. The pointer must hold an exception, since rethrowing a null one is undefined.
std::optional<APIError> saveBarApiError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// The text of a failed row: the error's own description, "Couldn't save" for anything that
// is not an error of this application.
QString saveBarRowErrorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.errorDescription();
    } catch (const FileTooLargeError &e) {
        return e.userText();
    } catch (...) {
        return QStringLiteral("Couldn't save");
    }
}

// Files a saved item into the chosen folder. A failure leaves the item saved outside it.
QCoro::Task<void> saveBarFileInto(std::shared_ptr<SaveBarSender> sender, QString itemId, QString folderId)
{
    try {
        QCoro::Task<void> filing = sender->addItemToFolders(std::move(itemId), std::move(folderId));
        co_await std::move(filing);
    } catch (...) {
        // The item is in the library; only the folder is missing, and saving goes on.
    }
}

} // namespace

// Single save, started by startSave() with m_pending already up. Sender, model pointer and alive
// flag are copied into the coroutine's frame, because the members may be gone after a wait. A
// failure is kept in an exception_ptr so that the alive check comes before any handling that
// touches the bar.
QCoro::Task<void> SaveBarModel::save(Mode mode)
{
    const auto alive = m_alive;
    const auto sender = m_sender;
    const QPointer<AppModel> model = m_model;
    std::optional<QString> itemId;
    std::exception_ptr failure;
    try {
        if (mode == Mode::file) {
            const PreparedUpload upload = PreparedUpload::prepare(m_filePath);
            QCoro::Task<std::optional<QString>> sending = sender->uploadFile(upload.path, upload.fileName, upload.mime, m_adapt);
            itemId = co_await std::move(sending);
        } else {
            QCoro::Task<std::optional<QString>> sending = sender->analyzeURL(trimSpacesAndTabs(m_url), m_adapt);
            itemId = co_await std::move(sending);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    if (failure) {
        m_pending = false;
        const std::optional<APIError> apiError = saveBarApiError(failure);
        // A quota refusal goes to the model's navigation and leaves m_error empty. If the model is
        // gone, the failure falls through to the bar's general text.
        if (apiError && apiError->kind() == APIError::Kind::cap && model) {
            model->navigation().setRefusalNotice(quotaRefusalNotice(*apiError->capError(), RefusalFeature::save));
        } else if (apiError && apiError->kind() == APIError::Kind::minutesExhausted && model) {
            model->navigation().setSaveRefusal(SaveRefusalNotice{apiError->minutesRefusal()->message});
            // Not awaited: a QCoro task starts at once and goes on after its handle is dropped, so
            // the bar need not wait for it.
            QCoro::Task<void> usage = model->sessionFlow().refreshUsage();
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const FileTooLargeError &e) {
                m_error = e.userText();
            } catch (...) {
                m_error = QStringLiteral("Couldn't save that. Try again.");
            }
        }
        announce();
        co_return;
    }

    // The folder is read after the upload, so one chosen while it was running counts; a bulk run
    // uses the folder from its start.
    if (itemId && m_targetFolder) {
        QCoro::Task<void> filing = saveBarFileInto(sender, *itemId, m_targetFolder->id);
        co_await std::move(filing);
        if (!*alive) {
            co_return;
        }
    }
    // Reached only when the save succeeded; after a failure the text and the file remain for
    // another try. The folder choice stays for the next save.
    m_url.clear();
    m_filePath.reset();
    m_pending = false;
    // Keeps saveDisabled() true through the reload and the sleep below, so "Saved" shows for the
    // reload time plus 1200 ms.
    m_saved = true;
    announce();

    if (model) {
        // A failed reload leaves the list as it is; the saved item is selected all the same.
        QCoro::Task<void> reload = model->library().reloadQuietly();
        co_await std::move(reload);
    }
    // The model is tested again because it may have been destroyed during the reload. These steps
    // use the local pointer only, so they run even when the bar is already gone; the alive check
    // follows just before m_clock is needed.
    if (model) {
        QCoro::Task<void> usage = model->sessionFlow().refreshUsage();
        if (itemId) {
            model->navigation().navigate(AppModel::Destination::library);
            model->library().selectItem(*itemId);
        }
    }
    if (!*alive) {
        co_return;
    }
    co_await m_clock.sleep(kSavedShowsMs, m_going.token());
    if (*alive) {
        m_saved = false;
        announce();
    }
}

QCoro::Task<void> SaveBarModel::runBulk(QList<QUuid> queue, bool adapt, std::optional<Folder> folder)
{
    const auto alive = m_alive;
    const QPointer<AppModel> model = m_model;
    auto run = std::make_shared<BulkRun>();
    run->queue = std::move(queue);

    std::vector<QCoro::Task<void>> workers;
    const int count = std::min<int>(static_cast<int>(run->queue.size()), kBulkWorkers);
    for (int i = 0; i < count; ++i) {
        // Each worker runs at once up to its first wait, so the uploads overlap and the loop below
        // only collects them. Two queued rows get 2 workers, ten get 3.
        workers.push_back(runBulkWorker(run, adapt, folder));
    }
    for (auto &worker : workers) {
        co_await std::move(worker);
    }
    if (!*alive) {
        co_return;
    }
    m_bulkRunning = false;
    // Counted over the whole list, not just this run: after 4 saved and 1 failed, a successful
    // retry gives saved 5 and failed 0, which takes the ending that clears the saved rows. Rows
    // still pending are in neither count.
    const auto saved = static_cast<int>(std::count_if(m_bulkRows.begin(), m_bulkRows.end(),
                                                      [](const BulkRow &row) { return row.status == BulkStatus::done; }));
    const auto failed = static_cast<int>(std::count_if(m_bulkRows.begin(), m_bulkRows.end(),
                                                       [](const BulkRow &row) { return row.status == BulkStatus::error; }));
    announce();

    if (model) {
        QCoro::Task<void> reload = model->library().reloadQuietly();
        co_await std::move(reload);
        if (model) {
            QCoro::Task<void> usage = model->sessionFlow().refreshUsage();
        }
    }
    if (!*alive) {
        co_return;
    }

    // Rows added during the run are pending and do not prevent this ending. If the first saved row
    // has no item id, there is nothing to select and the summary is set instead.
    if (saved > 0 && failed == 0 && !run->stop) {
        const auto first = std::find_if(m_bulkRows.begin(), m_bulkRows.end(),
                                        [](const BulkRow &row) { return row.status == BulkStatus::done; });
        if (first != m_bulkRows.end() && first->userItemId) {
            const QString itemId = *first->userItemId;
            // Only saved rows go: links added while the run was under way are still to be saved.
            m_bulkRows.removeIf([](const BulkRow &row) { return row.status == BulkStatus::done; });
            m_bulkSummary.reset();
            announce();
            if (folder && model) {
                QCoro::Task<void> scoping = model->library().showScope(AppModel::Scope::folder(folder->id));
                co_await std::move(scoping);
            }
            if (model) {
                model->navigation().navigate(AppModel::Destination::library);
                model->library().selectItem(itemId);
            }
            if (*alive) {
                // Reset only in this ending; after failures the folder stays chosen, so a retry
                // files into it too.
                m_targetFolder.reset();
                ++m_runsFinished;
                announce();
            }
            co_return;
        }
    }
    if (!run->stop) {
        m_bulkSummary = BulkSummary{saved, failed};
    }
    ++m_runsFinished;
    announce();
}

// Takes ids from the shared queue until it is empty, the run is stopped or the bar is gone. The
// queue has no lock: there is no co_await between the isEmpty() test and takeFirst(), so a worker
// does not give way between them.
QCoro::Task<void> SaveBarModel::runBulkWorker(std::shared_ptr<BulkRun> run, bool adapt, std::optional<Folder> folder)
{
    const auto alive = m_alive;
    const auto sender = m_sender;
    const QPointer<AppModel> model = m_model;
    while (*alive && !run->stop && !run->queue.isEmpty()) {
        const QUuid id = run->queue.takeFirst();
        BulkRow *found = findRow(id);
        if (!found) {
            continue;
        }
        // Copied because found may dangle once the coroutine has waited and the list has changed.
        // The row is looked up by id again before a result is stored.
        const BulkRow row = *found;
        found->status = BulkStatus::saving;
        found->error.reset();
        announce();

        std::optional<QString> itemId;
        std::exception_ptr failure;
        try {
            if (row.kind == BulkRow::Kind::file) {
                const PreparedUpload upload = PreparedUpload::prepare(row.filePath);
                QCoro::Task<std::optional<QString>> sending = sender->uploadFile(upload.path, upload.fileName, upload.mime, adapt);
                itemId = co_await std::move(sending);
            } else {
                QCoro::Task<std::optional<QString>> sending = sender->analyzeURL(row.url.value_or(QString()), adapt);
                itemId = co_await std::move(sending);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive) {
            co_return;
        }
        if (!failure) {
            if (itemId && folder) {
                QCoro::Task<void> filing = saveBarFileInto(sender, *itemId, folder->id);
                co_await std::move(filing);
                if (!*alive) {
                    co_return;
                }
            }
            // The row counts as done even without an item id or when filing failed. If it was
            // removed meanwhile, the item remains saved and there is nothing to mark.
            if (BulkRow *again = findRow(id)) {
                again->status = BulkStatus::done;
                again->userItemId = itemId;
                announce();
            }
            continue;
        }
        const std::optional<APIError> apiError = saveBarApiError(failure);
        if (apiError && apiError->kind() == APIError::Kind::cap) {
            // Keeps the workers from taking more rows, while uploads already under way finish.
            // This row returns to pending, so it is not counted as failed and the next save queues
            // it again. With 5 rows and the first refused before the others finish, rows 2 and 3
            // run to their end and row 1 joins 4 and 5 as pending.
            run->stop = true;
            if (BulkRow *again = findRow(id)) {
                again->status = BulkStatus::pending;
            }
            if (model) {
                model->navigation().setRefusalNotice(quotaRefusalNotice(*apiError->capError(), RefusalFeature::none));
            }
            announce();
        } else if (apiError && apiError->kind() == APIError::Kind::minutesExhausted) {
            // Unlike the cap case the run goes on: this row is marked failed with the refusal's
            // message and the remaining rows are still tried.
            const QString message = apiError->minutesRefusal()->message;
            if (BulkRow *again = findRow(id)) {
                again->status = BulkStatus::error;
                again->error = message;
            }
            if (model) {
                model->navigation().setSaveRefusal(SaveRefusalNotice{message});
            }
            announce();
        } else {
            markRowFailed(id, failure);
        }
    }
}

void SaveBarModel::markRowFailed(const QUuid &id, const std::exception_ptr &error)
{
    if (BulkRow *row = findRow(id)) {
        row->status = BulkStatus::error;
        row->error = saveBarRowErrorText(error);
        announce();
    }
}

QCoro::Task<void> SaveBarModel::fetchFoldersIntoModel()
{
    const QPointer<AppModel> model = m_model;
    if (!model || !model->services().api) {
        co_return;
    }
    try {
        QCoro::Task<void> loading = model->library().loadFolders();
        co_await std::move(loading);
    } catch (...) {
        // The popover shows the list the model has.
    }
}

namespace {

// POST /api/folders, answering the new folder's id.
QCoro::Task<QString> createTopLevelFolder(APIClient &api, QString name)
{
    // The token is not the bar's own, so closing the bar does not cancel a creation already sent.
    APIRequest request = endpoints::jsonRequest("POST", QStringLiteral("/api/folders"),
                                                QJsonObject{{QStringLiteral("name"), name}}, CancelToken());
    QCoro::Task<QByteArray> sending = api.sendRequest(std::move(request));
    const QByteArray body = co_await std::move(sending);
    const QString id = endpoints::answerObject(body).value(QStringLiteral("id")).toString();
    // An absent or non-string id reads as empty. The throw ends in the caller's error text, where
    // going on would choose a folder that has no id.
    if (id.isEmpty()) {
        throw DecodeError(QStringLiteral("folder answer without id"));
    }
    co_return id;
}

} // namespace

// Started by submitNewFolder() with m_creatingFolder up, so each way out with the bar alive must
// lower it, or no further folder could be submitted. After the first try block either createdId or
// failureText is set, not both.
QCoro::Task<void> SaveBarModel::createFolderFromPicker(QString name)
{
    const auto alive = m_alive;
    const QPointer<AppModel> model = m_model;
    if (!model || !model->services().api) {
        m_creatingFolder = false;
        announce();
        co_return;
    }
    APIClient &api = *model->services().api;
    std::optional<QString> createdId;
    std::optional<QString> failureText;
    try {
        QCoro::Task<QString> creating = createTopLevelFolder(api, name);
        createdId = co_await std::move(creating);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::cap && model) {
            model->navigation().setRefusalNotice(quotaRefusalNotice(*e.capError(), RefusalFeature::none));
        }
        failureText = e.errorDescription();
    } catch (const QuillaryError &e) {
        failureText = e.userText();
    } catch (...) {
        failureText = QStringLiteral("Couldn't create the folder.");
    }
    if (createdId && model) {
        try {
            QCoro::Task<void> loading = model->library().loadFolders();
            co_await std::move(loading);
        } catch (...) {
            // The new folder is chosen by its id all the same.
        }
    }
    if (!*alive) {
        co_return;
    }
    if (createdId) {
        // Chosen by the id the service gave, never by name: another folder may share it.
        Folder chosen{*createdId, name, std::nullopt, 0};
        // The values built above stand if the list could not be loaded or lacks the id; otherwise
        // the loaded entry replaces them.
        if (model) {
            for (const Folder &folder : model->library().folders()) {
                if (folder.id == *createdId) {
                    chosen = folder;
                    break;
                }
            }
        }
        m_targetFolder = chosen;
        m_newFolderName.reset();
        m_folderPickerOpen = false;
        m_folderError.reset();
    } else {
        // The typed name is left as it is, so the user can change it and submit again.
        m_folderError = failureText;
    }
    m_creatingFolder = false;
    announce();
}

} // namespace quillary
