#pragma once

#include "api/Conversation.h"
#include "api/Folder.h"
#include "api/LibraryItemDisplay.h"

#include <QHash>
#include <QList>
#include <QString>

namespace quillary {

class ChatModel;

// The folders grouped by parent id ("" for the top level, an empty parent id included), each
// group in list order.
QHash<QString, QList<Folder>> groupFoldersByParent(const QList<Folder> &folders);
// Depth-first rows from the top level; folders whose parent is not in the list are never reached.
QList<FolderTreeRow> chatFolderRows(const QList<Folder> &folders);
// The ask-scope panel's preferred height: 82 + 43 per top-level row + 36 per deeper row (36
// once without rows) + 16, at most 220.
double askScopePanelHeight(const QList<Folder> &folders);
// The conversations header's title: the open conversation's title, else "New conversation".
QString currentConversationTitle(const std::optional<QString> &conversationId, const QList<Conversation> &conversations);
QString currentConversationTitle(const ChatModel &model);

// The page state behind the chat page's small controls (the conversation dropdown, the scope
// panel and a web-source list's show-more state), kept apart from the widgets so the actions
// are the same wherever they are triggered. Each action names its ease-out duration.
struct ChatPageControls {
    static constexpr double kDismissSeconds = 0.12;
    static constexpr double kToggleDropdownSeconds = 0.14;
    static constexpr double kShowMoreSeconds = 0.16;

    bool dropdownOpen = false;
    bool plusOpen = false;

    // A click outside an open dropdown closes the dropdown and the scope panel together.
    double dismiss();
    double toggleDropdown();
    double closeDropdown();
    // "+ New conversation": the chat is reset first, then the dropdown closes.
    double startNewConversation(ChatModel &model);
};

} // namespace quillary
