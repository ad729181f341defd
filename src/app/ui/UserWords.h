#pragma once

class QWidget;

namespace quillary {

// The user's own words in a sheet or dialog: text they typed and have not saved or sent, which
// closing it now would throw away. A request from outside the window never closes such a
// sheet or dialog (see the window's overlays).
//
// A widget may say for itself and everything inside it whether it holds such words
// (markUnsaved): a form that knows what it last saved, a search field whose text is none.
// Otherwise an editable text field counts when the user typed into it and it is not blank.
namespace UserWords {

inline constexpr auto kUnsavedProperty = "quillaryUnsavedWords";

// Set whenever it changes; the widget's own word overrides the typed-text rule below it.
void markUnsaved(QWidget *widget, bool unsaved);
// A search or filter field: what it holds is never words to keep.
inline void markNotWords(QWidget *widget) { markUnsaved(widget, false); }
// Whether `overlay` or anything shown inside it holds words that would be lost.
[[nodiscard]] bool heldIn(const QWidget *overlay);

} // namespace UserWords

} // namespace quillary
