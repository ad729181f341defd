#include "app/ui/Theme.h"

namespace quillary {

QString Theme::displayFace(MDFontWeight weight)
{
    return quillary::displayFont(12, weight).face;
}

QString Theme::textFace(MDFontWeight weight)
{
    switch (weight) {
    case MDFontWeight::medium:
    case MDFontWeight::semibold:
    case MDFontWeight::bold:
    case MDFontWeight::heavy:
    case MDFontWeight::black:
        return QStringLiteral("Inter-Medium");
    default:
        return QStringLiteral("Inter-Regular");
    }
}

QFont Theme::displayFont(qreal size, MDFontWeight weight)
{
    return quillary::displayFont(size, weight).toQFont();
}

QFont Theme::textFont(qreal size, MDFontWeight weight)
{
    return MDFont::named(textFace(weight), size).toQFont();
}

} // namespace quillary
