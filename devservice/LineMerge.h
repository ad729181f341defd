#pragma once

#include <QString>

#include <optional>

namespace quillary::dev {

// Three-way merge by lines, as the service does when a save was based on an older revision:
// the changes from base to ours and from base to theirs are both applied when they touch
// different lines. None when they change the same lines (or insert at the same place with
// different text); a change made identically on both sides is taken once.
std::optional<QString> mergeLines(const QString &base, const QString &ours, const QString &theirs);

} // namespace quillary::dev
