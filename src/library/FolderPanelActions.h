#pragma once

#include "api/Folder.h"

#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

namespace quillary {

class AppModel;

// The folders panel's dialog actions without the dialogs: each awaits the model's folder
// operation and ends with the text its alert shows, or none when there is nothing to say.
// The tasks are not bound to the panel; they finish even when it closed in the meantime.

// Creates a folder under the trimmed name, inside parentId or at the top level; a blank name
// sends nothing.
[[nodiscard]] QCoro::Task<std::optional<QString>> submitNewFolder(AppModel &model, QString typedName,
                                                                  std::optional<QString> parentId);
// Renames to the trimmed name; a blank name or the current name (case counts) sends nothing.
[[nodiscard]] QCoro::Task<std::optional<QString>> submitFolderRename(AppModel &model, Folder folder, QString typedName);
// Deletes the folder with its items and subfolders.
[[nodiscard]] QCoro::Task<std::optional<QString>> confirmFolderDelete(AppModel &model, Folder folder);

// The "Folders" alert's text for a failed create or rename of `name`: the name is taken only
// when the service refused it as a duplicate; any other failure says what went wrong.
[[nodiscard]] QString folderChangeFailureText(const std::exception_ptr &error, const QString &name);
// The text of any failure for an alert: the error's own user text.
[[nodiscard]] QString folderFailureUserText(const std::exception_ptr &error);

} // namespace quillary
