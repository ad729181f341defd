#pragma once

#include "api/Folder.h"
#include "api/LibraryItem.h"
#include "api/LibraryItemDisplay.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace quillary {

class APIClient;
class AppModel;

// The folder rows in the order the panel lists them: grouped by parent (a missing or empty
// parent is top level), walked depth first, each group in list order. Folders whose parent
// is not listed are not reached.
[[nodiscard]] QList<FolderTreeRow> folderMoveRows(const QList<Folder> &folders);

// The panel's height for these rows: 56 with none, else 68 plus 43 per top-level row and 36
// per deeper one, at most 300 (longer lists scroll).
[[nodiscard]] int folderMovePanelHeight(const QList<FolderTreeRow> &rows);

// What the folder move panel marks and what its presses send. The item's folders are known
// by id (asked of the service when the panel opens), so two folders with one name are never
// confused. Until the answer arrives, a folder name that only one folder has stands for it.
// Main thread only; requests and the reload that follows run on after the panel is gone.
class FolderMovePanelState : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 220;

    FolderMovePanelState(LibraryItem item, AppModel *model, APIClient *api, QObject *parent = nullptr);

    // Asks the service which folders hold the item.
    void loadItemFolders();
    [[nodiscard]] const std::optional<QStringList> &itemFolderIds() const { return m_folderIds; }

    [[nodiscard]] QList<FolderTreeRow> rows() const;
    // The folder the item is in, as the panel understands it: the first row that holds it.
    [[nodiscard]] std::optional<QString> currentFolderId() const;
    [[nodiscard]] bool isMarked(const Folder &folder) const;
    // "Library" is the current choice when the item is in no folder.
    [[nodiscard]] bool libraryMarked() const;

    // Each returns at once (the panel closes); the request and reload run on.
    void pressLibrary();
    void pressFolder(const Folder &folder);

Q_SIGNALS:
    void changed();
    // A move request and its reload ended (tests wait for it).
    void moveFinished();

private:
    friend struct FolderMovePanelAccess;
    LibraryItem m_item;
    AppModel *m_model;
    APIClient *m_api;
    std::optional<QStringList> m_folderIds;
    QList<Folder> m_shownFolders;
};

} // namespace quillary
