#pragma once

#include "markdown/MDFont.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace quillary {

// The fixed dark palette and the two font functions that every view draws with; views use
// these names, never literal colours or family names. The palette does not follow the
// desktop's light or dark appearance. Constants, so safe from any thread.
struct Theme {
    static constexpr QColor canvas{16, 16, 14};
    static constexpr QColor surface{22, 22, 19};
    static constexpr QColor ink{255, 248, 227};
    static constexpr QColor muted{154, 148, 133};
    static constexpr QColor faint{119, 115, 102};
    static constexpr QColor line{35, 32, 23};
    static constexpr QColor lineStrong{58, 53, 38};
    static constexpr QColor accent{29, 78, 216};
    static constexpr QColor accentBright{106, 155, 255};
    // #3B82F6 at opacity 0.3 (77 of 255, the nearest 8-bit alpha).
    static constexpr QColor accentTint{59, 130, 246, 77};
    static constexpr QColor userBubble{26, 45, 67};
    static constexpr QColor selectionFill{30, 57, 87};
    static constexpr QColor selectionInk{202, 218, 237};
    static constexpr QColor accentSoft{133, 171, 213};

    // Headings, labels and controls: the display face by weight (bold, heavy, black → Bold;
    // semibold, medium → Medium; otherwise Regular), through the one mapping of the display
    // face to the family installed here. `size` is in logical pixels.
    [[nodiscard]] static QFont displayFont(qreal size, MDFontWeight weight = MDFontWeight::regular);
    // Body and reading text: Inter Medium for medium and heavier, Inter Regular otherwise.
    [[nodiscard]] static QFont textFont(qreal size, MDFontWeight weight = MDFontWeight::regular);
    // The face names the two functions choose ("Satoshi-Medium", "Inter-Regular").
    [[nodiscard]] static QString displayFace(MDFontWeight weight);
    [[nodiscard]] static QString textFace(MDFontWeight weight);

    // The whole application's widget palette from the colours above, so menus, dialogs and
    // standard controls are dark as well, whatever the desktop's appearance.
    [[nodiscard]] static QPalette applicationPalette();
};

} // namespace quillary
