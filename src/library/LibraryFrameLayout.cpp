/*
 * Pure arithmetic and case choices for the library page, worked out from the arguments alone
 * without touching a widget or a model.
 */
#include "library/LibraryFrameLayout.h"

#include <algorithm>

namespace quillary {

bool libraryListShown(bool listCollapsed, bool itemChatOpen, double availableWidth, double listWidth)
{
    return !listCollapsed && !(itemChatOpen && availableWidth < listWidth + kLibraryDetailWithChatWidth);
}

double libraryDraggedListWidth(double dragBaseWidth, double translation)
{
    return std::min(std::max(dragBaseWidth + translation, kLibraryListMinWidth), kLibraryListMaxWidth);
}

double libraryShownListWidth(double listWidth, double room, double handleWidth)
{
    const double leftOver = room - handleWidth - kLibraryDetailMinWidth;
    // With a stored 400, room 700 and a 9-wide handle, 311 is left over and the list takes 311.
    // The inner min keeps a stored width under 280, say 250, as it is instead of raising it to
    // 280.
    return std::min(listWidth, std::max(leftOver, std::min(listWidth, kLibraryListMinWidth)));
}

LibraryDetailKind libraryDetailKind(bool hasSelection, bool selectionInTrash)
{
    if (!hasSelection) {
        return LibraryDetailKind::empty;
    }
    return selectionInTrash ? LibraryDetailKind::trashedItem : LibraryDetailKind::item;
}

LibraryEmptyDetailText libraryEmptyDetailText(bool trashScope)
{
    if (trashScope) {
        return {QStringLiteral("Trash"), QStringLiteral("Deleted items live here for 30 days.")};
    }
    return {QStringLiteral("Select an item"), QStringLiteral("Or start a note with the + button.")};
}

} // namespace quillary
