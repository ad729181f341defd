#pragma once

#include <QAbstractButton>
#include <QPropertyAnimation>
#include <QRectF>

namespace quillary {

// The application's own on/off switch: a label followed by a capsule track with a round
// knob, in the theme's colours. A click anywhere on the row, or Space while it has focus,
// toggles it; a toggle slides the knob over 0.14 s (at once with reduced motion), a change
// made by the owner through setChecked() redraws without animation. Disabled, it draws at
// half opacity and ignores clicks. Main thread only.
class QuillarySwitch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal knobPosition READ knobPosition WRITE setKnobPosition)
public:
    enum class Size { regular, compact };

    // Geometry of one size, in logical pixels.
    struct Metrics {
        QSizeF track;
        qreal knob;
        qreal inset;
        qreal gap;
        qreal minimumHeight;
    };
    [[nodiscard]] static Metrics metrics(Size size);

    QuillarySwitch(const QString &label, Size size = Size::regular, QWidget *parent = nullptr);

    [[nodiscard]] Size switchSize() const { return m_size; }
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }

    // 0 with the knob at the left end, 1 at the right end; between while sliding.
    [[nodiscard]] qreal knobPosition() const { return m_knobPosition; }
    void setKnobPosition(qreal position);
    [[nodiscard]] bool isAnimating() const;

    // Where the track and the knob are drawn, in widget coordinates.
    [[nodiscard]] QRectF trackRect() const;
    [[nodiscard]] QRectF knobRect() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] bool hitButton(const QPoint &pos) const override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    [[nodiscard]] QFont labelFont() const;
    [[nodiscard]] int labelWidth() const;

    Size m_size;
    bool m_reduceMotion = false;
    qreal m_knobPosition = 0;
    QPropertyAnimation m_animation;
};

} // namespace quillary
