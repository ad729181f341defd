#pragma once

#include <QIcon>
#include <QProxyStyle>

namespace quillary {

// The application's one look over Fusion: every scroll bar is the same thin dark bar without
// arrow buttons, whatever pane it sits in and whatever palette that pane carries.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int kScrollBarExtent = 10;
    static constexpr int kSliderMinimum = 24;

    AppStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    // The menu bar's overflow arrows are read from their image files only when first drawn:
    // reading them made every start load all of Qt's image format plugins before its first frame.
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace quillary
