/*
 * Describes fonts as plain values and turns them into a QFont on request. An empty face means the
 * system font, whose weight, slant and pitch come from the fields; with a named face those fields
 * are ignored and the traits are read from the face name. The two weight maps at the end produce
 * such named faces, which toQFont later takes apart again at the dash.
 */
#include "markdown/MDFont.h"

#include <QFontDatabase>
#include <QStringList>

namespace quillary {

namespace {

QFont::Weight qtWeight(MDFontWeight weight)
{
    switch (weight) {
    case MDFontWeight::ultraLight:
        return QFont::ExtraLight;
    case MDFontWeight::thin:
        return QFont::Thin;
    case MDFontWeight::light:
        return QFont::Light;
    case MDFontWeight::regular:
        return QFont::Normal;
    case MDFontWeight::medium:
        return QFont::Medium;
    case MDFontWeight::semibold:
        return QFont::DemiBold;
    case MDFontWeight::bold:
        return QFont::Bold;
    case MDFontWeight::heavy:
        return QFont::ExtraBold;
    case MDFontWeight::black:
        return QFont::Black;
    }
    // The switch has no default, so a compiler can warn about a missing weight; this return only
    // serves a value outside the enumeration.
    return QFont::Normal;
}

// Weight and slant spelled in a face name after the family: "Bold", "BoldItalic",
// "LightItalic", "Medium", "Regular", "Italic".
void styleFromFaceName(QStringView style, QFont::Weight &weight, bool &italic)
{
    italic = style.contains(u"Italic");
    // Longer names are tested before the words they contain: "ExtraBold" and "SemiBold" both hold
    // "Bold", and "ExtraLight" holds "Light", so a shorter test placed first would win wrongly.
    if (style.contains(u"ExtraBold")) {
        weight = QFont::ExtraBold;
    } else if (style.contains(u"SemiBold")) {
        weight = QFont::DemiBold;
    } else if (style.contains(u"Bold")) {
        weight = QFont::Bold;
    } else if (style.contains(u"Medium")) {
        weight = QFont::Medium;
    } else if (style.contains(u"ExtraLight")) {
        weight = QFont::ExtraLight;
    } else if (style.contains(u"Light")) {
        weight = QFont::Light;
    } else if (style.contains(u"Thin")) {
        weight = QFont::Thin;
    } else {
        weight = QFont::Normal;
    }
}

} // namespace

MDFont MDFont::named(const QString &face, qreal size)
{
    MDFont font;
    font.face = face;
    font.size = size;
    return font;
}

MDFont MDFont::system(qreal size, MDFontWeight weight)
{
    MDFont font;
    font.size = size;
    font.weight = weight;
    return font;
}

MDFont MDFont::monospacedSystem(qreal size, MDFontWeight weight)
{
    MDFont font = system(size, weight);
    font.monospaced = true;
    return font;
}

bool MDFont::isSatoshi() const
{
    return face.startsWith(u"Satoshi");
}

namespace {

// Whether a face name holds a word: the writer asks of every run it writes, and face names
// are short, so a plain walk beats a general substring search.
bool faceHolds(QStringView text, QStringView word)
{
    // Negative when the word is longer than the text, and the loop then never runs. The word must
    // not be empty, because its first character is read below.
    const qsizetype last = text.size() - word.size();
    for (qsizetype i = 0; i <= last; ++i) {
        if (text[i] == word[0] && text.sliced(i, word.size()) == word) {
            return true;
        }
    }
    return false;
}

} // namespace

bool MDFont::isBold() const
{
    if (face.isEmpty()) {
        // Compares positions in the enumeration, so bold, heavy and black count as bold and
        // semibold does not. Reordering the weights would change the answer.
        return static_cast<int>(weight) >= static_cast<int>(MDFontWeight::bold);
    }
    const qsizetype dash = face.indexOf(u'-');
    // Only the part after the first dash is searched, so "Bold" inside a family name does not
    // count, and a face without a dash is never bold.
    const QStringView style = dash < 0 ? QStringView() : QStringView(face).mid(dash + 1);
    // "ExtraBold" still counts as bold while "SemiBold" does not, which matches the cut made for
    // the system font above.
    return faceHolds(style, u"Bold") && !faceHolds(style, u"SemiBold");
}

bool MDFont::isItalic() const
{
    if (face.isEmpty()) {
        return italic;
    }
    return faceHolds(face, u"Italic");
}

QString MDFont::familyName() const
{
    const qsizetype dash = face.indexOf(u'-');
    return dash < 0 ? face : face.left(dash);
}

QString displayFaceFamily()
{
    return QStringLiteral("Manrope");
}

QFont MDFont::toQFont() const
{
    QFont font;
    if (face.isEmpty()) {
        font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                          : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setWeight(qtWeight(weight));
        font.setItalic(italic);
    } else {
        const qsizetype dash = face.indexOf(u'-');
        const QString family = familyName();
        QFont::Weight w = QFont::Normal;
        bool slanted = false;
        styleFromFaceName(dash < 0 ? QStringView() : QStringView(face).mid(dash + 1), w, slanted);
        if (family == u"Satoshi") {
            // Qt tries the families in order, so Inter is used when Manrope is not installed.
            font.setFamilies({displayFaceFamily(), QStringLiteral("Inter")});
        } else if (family == u"JetBrainsMono") {
            font.setFamilies({QStringLiteral("JetBrains Mono")});
            // Steers Qt towards another fixed-pitch font when the family is missing.
            font.setStyleHint(QFont::Monospace);
        } else {
            font.setFamilies({family});
        }
        font.setWeight(w);
        font.setItalic(slanted);
    }
    // Qt refuses a pixel size of zero or less, so the rounded size is held at 1 or more: 13.5
    // gives 14, and 0.3 rounds to 0 and gives 1.
    font.setPixelSize(qMax(1, qRound(size)));
    return font;
}

MDFont satoshiFont(qreal size, MDFontWeight weight)
{
    // Heavy and black fall through to the default and give the regular face, unlike in
    // displayFont.
    switch (weight) {
    case MDFontWeight::semibold:
    case MDFontWeight::bold:
        return MDFont::named(QStringLiteral("Satoshi-Bold"), size);
    case MDFontWeight::medium:
        return MDFont::named(QStringLiteral("Satoshi-Medium"), size);
    default:
        return MDFont::named(QStringLiteral("Satoshi-Regular"), size);
    }
}

MDFont displayFont(qreal size, MDFontWeight weight)
{
    switch (weight) {
    case MDFontWeight::bold:
    case MDFontWeight::heavy:
    case MDFontWeight::black:
        return MDFont::named(QStringLiteral("Satoshi-Bold"), size);
    case MDFontWeight::semibold:
    case MDFontWeight::medium:
        return MDFont::named(QStringLiteral("Satoshi-Medium"), size);
    default:
        return MDFont::named(QStringLiteral("Satoshi-Regular"), size);
    }
}

} // namespace quillary
