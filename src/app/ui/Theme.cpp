/*
 * Chooses font faces by weight and builds the widget palette from the header's colour constants.
 * Display fonts and display face names both come from the free quillary::displayFont, so the name
 * reported and the font drawn share one mapping. Reading text goes through textFace, which has two
 * faces to choose from. The palette is filled alike for active and inactive windows, and the
 * disabled group is then set separately.
 */
#include "app/ui/Theme.h"

namespace quillary {

QString Theme::displayFace(MDFontWeight weight)
{
    // The mapping wants a size, but only the face name is returned, so 12 never reaches the
    // caller.
    return quillary::displayFont(12, weight).face;
}

QString Theme::textFace(MDFontWeight weight)
{
    // Everything from medium up shares one face: asking for bold or black still gives
    // Inter-Medium.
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
    // The qualification is needed: inside Theme a bare displayFont means this member, which hides
    // the namespace's function.
    return quillary::displayFont(size, weight).toQFont();
}

QFont Theme::textFont(qreal size, MDFontWeight weight)
{
    return MDFont::named(textFace(weight), size).toQFont();
}

QPalette Theme::applicationPalette()
{
    QPalette palette;
    // Both groups get the same colours, so controls do not change when the window loses focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, canvas);
        palette.setColor(group, QPalette::WindowText, ink);
        palette.setColor(group, QPalette::Base, surface);
        palette.setColor(group, QPalette::AlternateBase, canvas);
        palette.setColor(group, QPalette::Text, ink);
        palette.setColor(group, QPalette::PlaceholderText, faint);
        palette.setColor(group, QPalette::Button, surface);
        palette.setColor(group, QPalette::ButtonText, ink);
        palette.setColor(group, QPalette::BrightText, ink);
        palette.setColor(group, QPalette::Highlight, selectionFill);
        palette.setColor(group, QPalette::HighlightedText, selectionInk);
        palette.setColor(group, QPalette::ToolTipBase, surface);
        palette.setColor(group, QPalette::ToolTipText, ink);
        palette.setColor(group, QPalette::Link, accentBright);
        palette.setColor(group, QPalette::LinkVisited, accentSoft);
        palette.setColor(group, QPalette::Light, lineStrong);
        palette.setColor(group, QPalette::Midlight, lineStrong);
        palette.setColor(group, QPalette::Mid, line);
        palette.setColor(group, QPalette::Dark, line);
        palette.setColor(group, QPalette::Shadow, canvas);
    }
    // Disabled backgrounds keep their enabled colours; greying out is left to the text and
    // highlight roles below.
    palette.setColor(QPalette::Disabled, QPalette::Window, canvas);
    palette.setColor(QPalette::Disabled, QPalette::Base, surface);
    palette.setColor(QPalette::Disabled, QPalette::Button, surface);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        palette.setColor(QPalette::Disabled, role, faint);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, line);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, muted);
    // Styles etch greyed-out text with a copy in the light colour one pixel down and right,
    // which on a dark palette reads as a blurred double; a clear light leaves the text flat.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    return palette;
}

} // namespace quillary
