#pragma once

#include <QPainterPath>
#include <QString>
#include <QStringView>

namespace quillary {

// Reads SVG-style path data (M, L, H, V, C, S, Q, A, Z in both cases) into a path in the
// glyphs' 24-unit box. Never fails: it returns what it could read before the first thing it
// does not understand. Arcs come out as cubic curves of at most 90 degrees each.
// Pure, so any thread may call it.
[[nodiscard]] QPainterPath parseIconPath(QStringView data);

// The parsed path of `data`, from the process-wide cache; a miss parses and stores it.
// Safe from any thread: a lock guards each lookup and insertion, parsing runs outside it.
[[nodiscard]] QPainterPath cachedIconPath(const QString &data);

// Number of distinct path strings parsed so far (for tests of the cache).
[[nodiscard]] qsizetype iconPathCacheSize();

} // namespace quillary
