#pragma once

#include "markdown/FindInPage.h"

class QWidget;

namespace quillary {

class EditorTextView;

// The searchable texts of find in page: every editor text view shown in the front window (the
// active one, else the first visible one), top to bottom; views with the same top keep the
// order of the walk. Other text widgets, the find field among them, never take part.
[[nodiscard]] FindSurface editorFindSurface();

// The editor text views of one window, in search order.
[[nodiscard]] QList<EditorTextView *> visibleEditorTextViews(QWidget *window);

// The find target of a text view, made on first use and living as long as the view.
[[nodiscard]] FindTargetRef editorFindTarget(EditorTextView *view);

} // namespace quillary
