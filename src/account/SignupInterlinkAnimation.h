#pragma once

#include <QImage>
#include <QList>
#include <QWidget>

class QPainter;
class QTimer;

namespace quillary {

class Clock;
class MotionPrefs;

// A decorative picture of ideas joining into three clusters: eighteen dots appear one after
// another, drift, link to their cluster, fade out after ten seconds, and the loop starts again
// every twelve. The picture is a pure function of the time since the widget was made.
namespace InterlinkFrame {

inline constexpr int kNodeCount = 18;
inline constexpr double kLoopSeconds = 12.0;
// What a viewer who asked for less motion sees for good.
inline constexpr double kStillSeconds = 9.0;

struct Node {
    double x = 0;       // fraction of the width
    double y = 0;       // fraction of the height
    double opacity = 0; // 0 to 1
    int group = 0;      // cluster 0, 1 or 2

    bool operator==(const Node &) const = default;
};

// The loop's fade at loop time T: 1 until 10 s, down to 0 at 11 s.
[[nodiscard]] double fadeAt(double loopTime);
[[nodiscard]] Node node(int index, double loopTime, double fade);
// The 18 dots of elapsed time t (negative counts as 0), in index order.
[[nodiscard]] QList<Node> nodes(double elapsedSeconds);
// Whether the line between dots i < j is drawn: same cluster, or both start a cluster.
[[nodiscard]] bool linked(int i, int j);
// Paints one frame on a width x height canvas; positions scale, dots and lines stay in pixels.
void draw(QPainter &painter, const QList<Node> &frame, double width, double height);

// Paints frames as draw() does, through a layer of the device's own pixels kept from frame to
// frame: the lines and dots are rasterised straight into it and the painter blends one image.
// The painter's own antialiased stroking of 48 lines is several times the frame budget on a
// display of ratio 2 (and hands its spans to worker threads). A painter that maps onto its
// device with more than a uniform scale and a whole-pixel offset gets draw() instead.
class Canvas {
public:
    void paint(QPainter &painter, const QList<Node> &frame, double width, double height);

private:
    QImage m_layer;
};

} // namespace InterlinkFrame

// The widget: 260 high, as wide as offered, ignoring the mouse. Its 33 ms timer runs only while
// the widget is visible and motion is allowed; otherwise it shows the still frame.
class SignupInterlinkAnimation : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 260;
    static constexpr int kFrameMs = 33;
    static constexpr auto kAccessibleName = "Ideas continuously appearing, moving, and interlinking into clusters";

    // Over the process clock and motion preferences.
    explicit SignupInterlinkAnimation(QWidget *parent = nullptr);
    SignupInterlinkAnimation(Clock &clock, MotionPrefs &motion, QWidget *parent = nullptr);

    // The elapsed time of the frame on screen.
    [[nodiscard]] double elapsedSeconds() const;
    [[nodiscard]] bool ticking() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTimer();

    Clock &m_clock;
    InterlinkFrame::Canvas m_canvas;
    bool m_reduce = false;
    qint64 m_startMs = 0;
    QTimer *m_timer = nullptr;
};

} // namespace quillary
