#pragma once

#include <QColor>

// The colours and corner radius that the note views share, so a table, an image
// placeholder and the text around them cannot drift apart.
namespace quillary::mdstyle {

// The page a note is written on.
inline const QColor kPage(0x10, 0x10, 0x0E);
inline const QColor kInk(0xFF, 0xF8, 0xE3);
inline const QColor kMuted(0x9A, 0x94, 0x85);
// Quote bars and table header rules.
inline const QColor kRule(0x3A, 0x35, 0x26);
// Hairlines between rows and blocks.
inline const QColor kHairline(0x23, 0x20, 0x17);
// Code blocks, table header bands and image placeholders.
inline const QColor kSurface(0x16, 0x16, 0x13);
constexpr int kRadius = 10;

} // namespace quillary::mdstyle
