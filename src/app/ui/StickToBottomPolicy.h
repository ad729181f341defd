#pragma once

namespace quillary {

// One measurement of a vertical scroll view, in logical pixels.
struct StickToBottomProbe {
    double offsetY = 0;
    double contentHeight = 0;
    double containerHeight = 0;
    double bottomInset = 0;

    // The offset at which the last point of the content is visible.
    [[nodiscard]] double endOffset() const { return contentHeight - containerHeight + bottomInset; }
    // The end offset, or 0 when the content is shorter than the visible area.
    [[nodiscard]] double clampedEnd() const { return endOffset() < 0 ? 0 : endOffset(); }

    bool operator==(const StickToBottomProbe &) const = default;
};

// Whether a growing scroll view keeps its end in view. Pure: it decides from two successive
// probes and whether the user is driving the scroll; it holds no references.
struct StickToBottomPolicy {
    bool following = true;
    // Content arrived below the visible area while not following.
    bool hasUnseen = false;

    // The "Jump to latest" button shows exactly in this state.
    [[nodiscard]] bool showsJumpButton() const { return !following && hasUnseen; }

    // Updates the flags from the change old → now; returns whether the view must now scroll
    // to its end. The 0.5 and 1 pixel tolerances keep layout rounding from toggling the state.
    bool observe(const StickToBottomProbe &old, const StickToBottomProbe &now, bool interacting);

    // The jump button's action: follow again (the caller then scrolls to the end).
    void jumpToLatest()
    {
        following = true;
        hasUnseen = false;
    }

    bool operator==(const StickToBottomPolicy &) const = default;
};

} // namespace quillary
