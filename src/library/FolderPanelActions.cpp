/*
 * Runs a folder create, rename or delete through the model and turns the outcome into alert text.
 * Each coroutine keeps a thrown exception in a std::exception_ptr and words it after the catch
 * block; an empty result means success or that nothing was sent. Create and rename word a name
 * conflict specially, while delete uses the general text directly.
 */
#include "library/FolderPanelActions.h"

#include "api/APIError.h"
#include "app/model/AppModel.h"
#include "platform/QuillaryError.h"

namespace quillary {

// Rethrowing recovers the type of the held exception. The pointer must not be null, as
// std::rethrow_exception requires one that holds an exception.
QString folderFailureUserText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuillaryError &known) {
        return known.userText();
    } catch (...) {
        // Anything else is a fault of this client; the alert still needs words.
        return QStringLiteral("Something went wrong. Try again.");
    }
}

QString folderChangeFailureText(const std::exception_ptr &error, const QString &name)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &refusal) {
        // The service answers a name that another folder of the same parent has with a conflict.
        if (refusal.kind() == APIError::Kind::http && refusal.status() == 409) {
            return QStringLiteral("A folder named \u201C") + name + QStringLiteral("\u201D already exists.");
        }
    } catch (...) {
        // Not a refusal of the name: told below in the error's own words.
    }
    // An APIError other than an HTTP 409 also ends up here; the pointer still holds the exception,
    // so it can be rethrown again.
    return folderFailureUserText(error);
}

// The model is held by reference across the co_await, so it must outlive the task.
QCoro::Task<std::optional<QString>> submitNewFolder(AppModel &model, QString typedName, std::optional<QString> parentId)
{
    const QString name = typedName.trimmed();
    if (name.isEmpty()) {
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<void> creating = model.actions().createFolder(name, std::move(parentId));
        co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? std::optional(folderChangeFailureText(failure, name)) : std::nullopt;
}

QCoro::Task<std::optional<QString>> submitFolderRename(AppModel &model, Folder folder, QString typedName)
{
    const QString name = typedName.trimmed();
    // Compared before the folder is moved into the call below: " Work " typed for "Work" trims to
    // the same name and ends here.
    if (name.isEmpty() || name == folder.name) {
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<void> renaming = model.actions().renameFolder(std::move(folder), name);
        co_await std::move(renaming);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? std::optional(folderChangeFailureText(failure, name)) : std::nullopt;
}

QCoro::Task<std::optional<QString>> confirmFolderDelete(AppModel &model, Folder folder)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<void> deleting = model.actions().deleteFolder(std::move(folder));
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? std::optional(folderFailureUserText(failure)) : std::nullopt;
}

} // namespace quillary
