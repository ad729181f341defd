#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace quillary {

// The dark layer over the window while files are dragged over it: a dashed box with
// "Drop to add" in its middle. Takes no pointer events; fades in and out.
class DropOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kBoxWidth = 380;
    static constexpr qreal kBoxHeight = 160;
    static constexpr qreal kCornerRadius = 12;
    static constexpr qreal kLineWidth = 1.5;
    static constexpr qreal kDash = 6;
    static constexpr qreal kCanvasOpacity = 0.92;
    static constexpr qreal kTextSize = 22;
    static constexpr int kFadeMs = 150;

    explicit DropOverlay(QWidget *parent = nullptr);

    // Shows with a fade in, or fades out and then hides.
    void setPresented(bool presented);
    bool presented() const { return m_presented; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QPropertyAnimation *m_fade = nullptr;
    bool m_presented = false;
};

} // namespace quillary
