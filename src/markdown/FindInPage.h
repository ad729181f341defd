#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace quillary {

// One match of find in page: a range of the searched text in UTF-16 units.
struct FindRange {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const FindRange &) const = default;
};

// Every match of query in text, left to right and never overlapping, ignoring case and
// diacritics ("cafe" finds "Café" and "CAFÉ", precomposed or not). A match covers the whole
// characters it was folded from, combining marks that follow it included. Empty query: none.
// With a stop flag it gives up, answering no matches, soon after the flag is set: a search of a
// long text made stale by the next key. Safe on any thread.
[[nodiscard]] QList<FindRange> findInPageMatches(const QString &text, const QString &query,
                                                 const std::atomic<bool> *stop = nullptr);

// The find bar's status: "" for an empty query, "No matches" when nothing was found, else
// "<current + 1> of <count>".
[[nodiscard]] QString findInPageStatus(const QString &query, qsizetype matchCount, qsizetype current);

// The index after stepping by delta with wrap-around; -1 when there are no matches.
[[nodiscard]] qsizetype findInPageStep(qsizetype current, qsizetype delta, qsizetype matchCount);

// One text on screen that find in page searches: an editor's text view, seen without widgets.
// Marks are drawn over the text and never change it, so the document, undo and saving are
// untouched by finding.
class FindTextTarget {
public:
    virtual ~FindTextTarget() = default;
    [[nodiscard]] virtual QString findText() const = 0;
    // Marks every range, the one at current (or none for -1) as the current match; an empty
    // list takes all marks away.
    virtual void setFindMarks(const QList<FindRange> &ranges, qsizetype current) = 0;
    // Scrolls the range into view with some room above and below it.
    virtual void scrollToFindRange(FindRange range) = 0;
    [[nodiscard]] virtual bool findEditable() const = 0;
    // Focuses the text and selects the range.
    virtual void selectFindRange(FindRange range) = 0;
};

// A target as find in page holds it: weakly, through the object it lives as long as.
struct FindTargetRef {
    QPointer<QObject> owner;
    FindTextTarget *target = nullptr;
    [[nodiscard]] FindTextTarget *get() const { return owner ? target : nullptr; }
};

// What find in page asks of the screen.
struct FindSurface {
    // The searchable texts of the front window, top to bottom.
    std::function<QList<FindTargetRef>()> visibleTargets;
    // The selected text of the focused text of the front window, when there is one.
    std::function<std::optional<QString>()> selectedText;
    // Calls the handler after every change of a text on screen until the returned token is
    // destroyed.
    std::function<std::shared_ptr<void>(std::function<void()>)> observeTextChanges;
    // Calls the handler once one of the texts leaves the screen (hidden, or gone with its
    // page), until the returned token is destroyed.
    std::function<std::shared_ptr<void>(const QList<FindTargetRef> &, std::function<void()>)> observeTargetsLeaving;
};

} // namespace quillary
