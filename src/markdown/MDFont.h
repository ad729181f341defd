#pragma once

#include <QFont>
#include <QString>

#include <optional>

namespace quillary {

// Font weights as the text system names them.
enum class MDFontWeight {
    ultraLight,
    thin,
    light,
    regular,
    medium,
    semibold,
    bold,
    heavy,
    black,
};

// A font of the editor text, described rather than loaded: a named face ("Satoshi-Bold",
// "JetBrainsMono-Regular") or the system font (face empty), at a size in logical pixels.
// Conversions compare and copy these values freely; toQFont() is the one place where a
// description becomes a real font, and so the one place where the display face maps to the
// family installed on this desktop.
struct MDFont {
    QString face;
    qreal size = 0;
    // For the system font only (named faces carry weight and slant in their names).
    MDFontWeight weight = MDFontWeight::regular;
    bool italic = false;
    bool monospaced = false;

    [[nodiscard]] static MDFont named(const QString &face, qreal size);
    [[nodiscard]] static MDFont system(qreal size, MDFontWeight weight);
    [[nodiscard]] static MDFont monospacedSystem(qreal size, MDFontWeight weight);

    [[nodiscard]] bool isSatoshi() const;
    // The symbolic traits of the face.
    [[nodiscard]] bool isBold() const;
    [[nodiscard]] bool isItalic() const;
    // The face's family as the text system knows it: "Satoshi", "JetBrainsMono", or empty
    // for the system font.
    [[nodiscard]] QString familyName() const;

    [[nodiscard]] QFont toQFont() const;

    bool operator==(const MDFont &other) const = default;
};

// The display face by weight, as the editor model picks it: "Satoshi-Bold" for semibold and
// bold, "Satoshi-Medium" for medium, otherwise "Satoshi-Regular".
[[nodiscard]] MDFont satoshiFont(qreal size, MDFontWeight weight);
// The display face by weight, as the theme picks it for views: "Satoshi-Bold" for bold,
// heavy and black, "Satoshi-Medium" for semibold and medium, otherwise "Satoshi-Regular".
// The two maps differ on semibold, and both are kept.
[[nodiscard]] MDFont displayFont(qreal size, MDFontWeight weight);

// The family that stands in for the display face on this desktop.
[[nodiscard]] QString displayFaceFamily();

} // namespace quillary
