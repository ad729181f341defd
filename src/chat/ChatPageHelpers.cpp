/*
 * Turns folder and conversation lists into what the chat page's controls show, and flips the flags
 * behind those controls. Folders go through one chain: grouped by parent id, flattened into rows
 * with a depth, then measured for the panel height. The control actions change their flags at once
 * and return a duration in seconds for the caller to animate with; starting a new conversation
 * also resets the model.
 */
#include "ChatPageHelpers.h"

#include "ChatModel.h"


namespace quillary {

namespace {
constexpr double kScopePanelBase = 82;
constexpr double kScopeTopRow = 43;
constexpr double kScopeNestedRow = 36;
constexpr double kScopePanelPadding = 16;
constexpr double kScopePanelMax = 220;
} // namespace

QHash<QString, QList<Folder>> groupFoldersByParent(const QList<Folder> &folders)
{
    QHash<QString, QList<Folder>> groups;
    for (const Folder &folder : folders) {
        groups[folder.parentId.value_or(QString())].append(folder);
    }
    return groups;
}

QList<FolderTreeRow> chatFolderRows(const QList<Folder> &folders)
{
    QList<FolderTreeRow> rows;
    flattenFolderTree(QString(), 0, groupFoldersByParent(folders), rows);
    return rows;
}

double askScopePanelHeight(const QList<Folder> &folders)
{
    const QList<FolderTreeRow> rows = chatFolderRows(folders);
    double sum = rows.isEmpty() ? kScopeNestedRow : 0;
    for (const FolderTreeRow &row : rows) {
        sum += row.depth == 0 ? kScopeTopRow : kScopeNestedRow;
    }
    // Two top-level rows and one nested row give 82 + 86 + 36 + 16 = 220, exactly the maximum, so
    // further rows no longer raise the height.
    return std::min(kScopePanelMax, kScopePanelBase + sum + kScopePanelPadding);
}

QString currentConversationTitle(const std::optional<QString> &conversationId, const QList<Conversation> &conversations)
{
    if (conversationId) {
        for (const Conversation &conversation : conversations) {
            if (conversation.id == *conversationId) {
                if (conversation.title) {
                    return *conversation.title;
                }
                // The first match settles it: an untitled conversation falls through to the
                // default title, while a title that is present but empty is returned as it is.
                break;
            }
        }
    }
    return QStringLiteral("New conversation");
}

QString currentConversationTitle(const ChatModel &model)
{
    return currentConversationTitle(model.conversationId(), model.conversations());
}

double ChatPageControls::dismiss()
{
    dropdownOpen = false;
    plusOpen = false;
    return kDismissSeconds;
}

double ChatPageControls::toggleDropdown()
{
    dropdownOpen = !dropdownOpen;
    return kToggleDropdownSeconds;
}

double ChatPageControls::closeDropdown()
{
    dropdownOpen = false;
    return kDismissSeconds;
}

double ChatPageControls::startNewConversation(ChatModel &model)
{
    model.newConversation();
    return closeDropdown();
}

} // namespace quillary
