#include "app/ui/StickToBottomPolicy.h"

#include <algorithm>
#include <cmath>

namespace quillary {

bool StickToBottomPolicy::observe(const StickToBottomProbe &old, const StickToBottomProbe &now, bool interacting)
{
    const bool layoutChanged = std::max(std::abs(now.containerHeight - old.containerHeight),
                                        std::abs(now.bottomInset - old.bottomInset)) > 0.5;
    // The rebound of an overscroll past the end is not the user scrolling up.
    const bool scrolledUp = now.offsetY < old.offsetY - 1
        && now.contentHeight >= old.contentHeight - 0.5
        && !layoutChanged
        && old.offsetY <= old.clampedEnd() + 0.5;
    if (scrolledUp) {
        following = false;
    } else if (now.offsetY >= now.clampedEnd() - 40) {
        following = true;
        hasUnseen = false;
    }
    // Only content below the visible area is news: rows above that settle their heights (with
    // the view's place kept) move the offset along with the content and leave it unchanged.
    const double grown = now.contentHeight - old.contentHeight;
    if (!following && grown > 0.5 && grown - (now.offsetY - old.offsetY) > 0.5) {
        hasUnseen = true;
    }
    const bool contentChanged = std::abs(now.contentHeight - old.contentHeight) > 0.5;
    return following && !interacting && (contentChanged || layoutChanged) && now.offsetY < now.clampedEnd() - 1;
}

} // namespace quillary
