/*
 * Works out which folder rows a move panel lists and marks, and sends the requests its presses ask
 * for. Rows come from the model's library; marks come from the folder ids the service returns, or
 * from the item's folder name until then. The requests are coroutines that hold the panel through
 * a QPointer, so they can finish after it is deleted. A press changes no mark itself: it sends the
 * request, and the library is reloaded afterwards.
 */
#include "FolderMovePanel.h"

#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "platform/Diagnostics.h"

#include <QPointer>

#include <QCoroTask>

#include <algorithm>

namespace quillary {

namespace {

constexpr auto kItemFoldersFailed = "item.folders.read_failed";
constexpr auto kFolderMoveFailed = "item.folders.move_failed";

} // namespace

// Static coroutines rather than members, so none depends on a living panel. Their parameters are
// taken by value because a reference could dangle once the caller has returned. The api pointer is
// plain and must outlive the request.
struct FolderMovePanelAccess {
    static QCoro::Task<void> load(APIClient *api, QString itemId, QPointer<FolderMovePanelState> panel)
    {
        try {
            QCoro::Task<QStringList> reading = api->fetchItemFolders(itemId);
            QStringList ids = co_await std::move(reading);
            // The panel may have been deleted during the wait, so it is checked after co_await and
            // not before.
            if (panel) {
                // From now on the ids decide the marks, even when the list is empty; an empty list
                // marks "Library".
                panel->m_folderIds = ids;
                Q_EMIT panel->changed();
            }
        } catch (...) {
            // The panel keeps to a folder name that only one folder has.
            captureDiagnostic(QLatin1String(kItemFoldersFailed), {}, std::current_exception());
        }
    }

    // add: file into folderId; otherwise take the item out of it. The list is reloaded either way.
    static QCoro::Task<void> move(APIClient *api, QPointer<AppModel> model, QString itemId, QString folderId, bool add,
                                  QPointer<FolderMovePanelState> panel)
    {
        try {
            if (add) {
                QCoro::Task<void> adding = api->addItemToFolders(itemId, folderId);
                co_await std::move(adding);
            } else {
                QCoro::Task<void> removing = api->removeItemFromFolder(itemId, folderId);
                co_await std::move(removing);
            }
        } catch (...) {
            // Not shown to the user: the reloaded list shows where the item is.
            captureDiagnostic(QLatin1String(kFolderMoveFailed), {}, std::current_exception());
        }
        // Reached after a failed request too, since the catch above does not return. The model is
        // checked here because it may have gone during the wait.
        if (model) {
            QCoro::Task<void> reloading = model->library().reload();
            co_await std::move(reloading);
        }
        if (panel) {
            // Sent whether the move succeeded or failed.
            Q_EMIT panel->moveFinished();
        }
    }
};

QList<FolderTreeRow> folderMoveRows(const QList<Folder> &folders)
{
    QList<FolderTreeRow> rows;
    flattenFolderTree(QString(), 0, foldersByParent(folders), rows);
    return rows;
}

// Two top-level rows and one deeper row give 68 + 43 + 43 + 36 = 190. Six top-level rows would
// need 326 and are held to 300.
int folderMovePanelHeight(const QList<FolderTreeRow> &rows)
{
    if (rows.isEmpty()) {
        return 56;
    }
    int height = 52 + 16;
    for (const FolderTreeRow &row : rows) {
        height += row.depth == 0 ? 43 : 36;
    }
    return std::min(height, 300);
}

FolderMovePanelState::FolderMovePanelState(LibraryItem item, AppModel *model, APIClient *api, QObject *parent)
    : QObject(parent), m_item(std::move(item)), m_model(model), m_api(api ? api : &APIClient::shared())
{
    // The folder list may arrive while the panel is open ("Loading folders…" gives way to it).
    if (m_model) {
        m_shownFolders = m_model->library().folders();
        connect(&m_model->library(), &LibraryModel::foldersChanged, this, [this]() {
            // The signal can come with an unchanged list; comparing it with the last one seen
            // spares the panel a needless rebuild.
            if (m_model->library().folders() == m_shownFolders) {
                return;
            }
            m_shownFolders = m_model->library().folders();
            Q_EMIT changed();
        });
    }
}

void FolderMovePanelState::loadItemFolders()
{
    // A QCoro task starts at once and runs on when its handle is dropped, so this returns at the
    // first wait.
    QCoro::Task<void> loading = FolderMovePanelAccess::load(m_api, m_item.userItemId, QPointer<FolderMovePanelState>(this));
    Q_UNUSED(loading);
}

QList<FolderTreeRow> FolderMovePanelState::rows() const
{
    return m_model ? folderMoveRows(m_model->library().folders()) : QList<FolderTreeRow>();
}

bool FolderMovePanelState::isMarked(const Folder &folder) const
{
    if (m_folderIds) {
        return m_folderIds->contains(folder.id);
    }
    if (!m_item.folderName || folder.name != *m_item.folderName) {
        return false;
    }
    const QList<FolderTreeRow> all = rows();
    // The name counts only when it is unique: if two listed folders are called "Notes", neither is
    // marked until the ids arrive.
    const auto sameName = std::count_if(all.begin(), all.end(), [&](const FolderTreeRow &row) { return row.folder.name == folder.name; });
    return sameName == 1;
}

std::optional<QString> FolderMovePanelState::currentFolderId() const
{
    // An item in several folders yields the first one in row order; ids that match no listed row
    // are passed over.
    for (const FolderTreeRow &row : rows()) {
        if (isMarked(row.folder)) {
            return row.folder.id;
        }
    }
    return std::nullopt;
}

bool FolderMovePanelState::libraryMarked() const
{
    // Before the ids arrive, an item with a folder name leaves "Library" unmarked, even if that
    // name is shared and no folder is marked either.
    return m_folderIds ? m_folderIds->isEmpty() : !m_item.folderName.has_value();
}

void FolderMovePanelState::pressLibrary()
{
    // With no marked row there is no folder to take the item out of, so nothing is sent.
    if (const std::optional<QString> current = currentFolderId()) {
        QCoro::Task<void> moving = FolderMovePanelAccess::move(m_api, QPointer<AppModel>(m_model), m_item.userItemId, *current, false,
                                                               QPointer<FolderMovePanelState>(this));
        Q_UNUSED(moving);
    }
}

void FolderMovePanelState::pressFolder(const Folder &folder)
{
    // Pressing the folder that already holds the item sends no request, and moveFinished does not
    // follow.
    if (isMarked(folder)) {
        return;
    }
    QCoro::Task<void> moving = FolderMovePanelAccess::move(m_api, QPointer<AppModel>(m_model), m_item.userItemId, folder.id, true,
                                                           QPointer<FolderMovePanelState>(this));
    Q_UNUSED(moving);
}

} // namespace quillary
