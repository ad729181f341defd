/*
 * Animates three clusters of linked dots in a repeating loop. Each frame is computed afresh from
 * the elapsed time: the widget reads the clock, nodes turns the seconds into opacities and into
 * positions as fractions of the area, and Canvas::paint draws them. Canvas writes the pixels
 * itself into a layer it reuses between frames, and falls back on draw, with ordinary painter
 * calls, when the transform does not suit that. A timer asks for repaints while the widget is
 * visible and motion is not reduced; with reduced motion one fixed moment is shown.
 */
#include "account/SignupInterlinkAnimation.h"

#include "account/SignupKit.h"
#include "app/ui/MotionPrefs.h"
#include "platform/Clock.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quillary {

namespace InterlinkFrame {

namespace {

struct ClusterCentre {
    double x;
    double y;
};
constexpr std::array<ClusterCentre, 3> kInterlinkCentres{{{0.28, 0.35}, {0.72, 0.40}, {0.50, 0.73}}};

double startOf(int index)
{
    return 0.4 * index;
}

} // namespace

double fadeAt(double loopTime)
{
    return std::max(0.0, std::min(11.0 - loopTime, 1.0));
}

// Places one dot purely from its index and the time, with no state between frames. Index modulo 3
// picks the cluster and index divided by 3 its layer, so index 4 is in cluster 1, layer 1, and
// appears at 1.6 seconds.
Node node(int index, double loopTime, double fade)
{
    const double delay = startOf(index);
    const double local = std::max(0.0, loopTime - delay);
    Node result;
    // Half a second from invisible to full: index 4 at 1.85 seconds has 2 x 0.25 = 0.5, before the
    // loop's fade.
    result.opacity = loopTime >= delay ? fade * std::min(2.0 * (loopTime - delay), 1.0) : 0.0;
    const int group = index % 3;
    const int layer = index / 3;
    // The cluster swells as its members arrive, then slowly draws in.
    double swell = 0;
    for (int member = group; member < kNodeCount; member += 3) {
        const double since = loopTime - startOf(member);
        if (since >= 0) {
            // Each arrived member pushes the cluster outward, rising over 3 seconds while an
            // exponential already pulls it back: 1.5 seconds after arrival it adds about 0.71 x
            // 0.85 = 0.60.
            swell += std::sin(std::min(since / 3.0, 1.0) * std::numbers::pi / 2.0) * std::exp(-since / 9.0);
        }
    }
    const double radius = 0.075 + 0.012 * layer + 0.017 * swell;
    // A dot starts at 40% of its radius and reaches it 2 seconds after arriving; at 1 second it
    // stands at 70%.
    const double distance = (0.4 + 0.6 * std::min(local / 2.0, 1.0)) * radius;
    // Members of a cluster are three indexes apart, so successive ones differ by 7.197 radians, a
    // full turn plus about 52 degrees, which spreads them round the centre. The sine adds a small
    // swing, with its phase set by the index.
    const double angle = 2.399 * index + 0.35 * std::sin(0.24 * loopTime + index);
    const auto centre = kInterlinkCentres[static_cast<size_t>(group)];
    result.x = centre.x + distance * std::cos(angle) + 0.025 * std::sin(0.2 * loopTime + group);
    result.y = centre.y + distance * std::sin(angle) + 0.035 * std::cos(0.23 * loopTime + group);
    result.group = group;
    return result;
}

QList<Node> nodes(double elapsedSeconds)
{
    // Negative time counts as the start, and the remainder makes the loop repeat.
    const double loopTime = std::fmod(std::max(0.0, elapsedSeconds), kLoopSeconds);
    const double fade = fadeAt(loopTime);
    QList<Node> frame;
    frame.reserve(kNodeCount);
    for (int i = 0; i < kNodeCount; ++i) {
        frame.append(node(i, loopTime, fade));
    }
    return frame;
}

// Dots of one cluster are linked to each other, and the three leaders, indexes 0 to 2, across
// clusters: 0 with 3 and 0 with 1, but not 1 with 3. Requiring j above i counts each pair once.
bool linked(int i, int j)
{
    return j > i && (i % 3 == j % 3 || j < 3);
}

void draw(QPainter &painter, const QList<Node> &frame, double width, double height)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Lines of one opacity (to the colour's 8 bits) go to the painter in one call; in the
    // frames where every dot is fully in, that is a single call for all 48.
    std::array<QVarLengthArray<QLineF, 48>, 256> byAlpha;
    // The opacities in use, in order of first appearance. A bucket is drawn only when listed here,
    // so there must be a slot for every link that could have an opacity of its own.
    std::array<quint8, 48> used{};
    int usedCount = 0;
    const auto count = static_cast<int>(frame.size());
    for (int i = 0; i < count; ++i) {
        const Node &a = frame[i];
        for (int j = i + 1; j < count; ++j) {
            if (!linked(i, j)) {
                continue;
            }
            const Node &b = frame[j];
            // A line is as faint as its fainter end. The most is 255 x 0.27 = 68.85, rounded to
            // 69, so the value fits both the table and a byte.
            const int alpha = static_cast<int>(std::lround(255.0 * 0.27 * std::min(a.opacity, b.opacity)));
            if (alpha <= 0) {
                continue;
            }
            auto &bucket = byAlpha[static_cast<size_t>(alpha)];
            if (bucket.isEmpty() && usedCount < static_cast<int>(used.size())) {
                used[static_cast<size_t>(usedCount++)] = static_cast<quint8>(alpha);
            }
            bucket.append(QLineF(width * a.x, height * a.y, width * b.x, height * b.y));
        }
    }
    QColor lineColour = SignupColors::accent();
    QPen pen(lineColour, 1.0);
    pen.setCapStyle(Qt::FlatCap);
    for (int k = 0; k < usedCount; ++k) {
        const auto &bucket = byAlpha[used[static_cast<size_t>(k)]];
        lineColour.setAlpha(used[static_cast<size_t>(k)]);
        pen.setColor(lineColour);
        painter.setPen(pen);
        painter.drawLines(bucket.constData(), static_cast<int>(bucket.size()));
    }
    // The dots over every line, in index order.
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const Node &a = frame[i];
        if (a.opacity <= 0) {
            continue;
        }
        const bool leader = i < 3;
        const double radius = leader ? 5.5 : 3.5;
        QColor fill = leader ? SignupColors::ink() : SignupColors::accent();
        fill.setAlphaF(static_cast<float>(a.opacity));
        painter.setBrush(fill);
        painter.drawEllipse(QPointF(width * a.x, height * a.y), radius, radius);
    }
    painter.restore();
}

namespace {

// Source-over of one colour at `alpha` (0 to 1) onto a premultiplied pixel.
inline void blendOver(QRgb &pixel, const QColor &colour, double alpha)
{
    const int a = static_cast<int>(alpha * 255.0 + 0.5);
    if (a <= 0) {
        return;
    }
    const int keep = 255 - a;
    // The 127 is half the divisor, so the division rounds instead of cutting off. The source is
    // not premultiplied and the target is: 200 at a = 128 over 100 gives (25600 + 12700 + 127) /
    // 255 = 150.
    const auto over = [a, keep](int source, int target) { return (source * a + target * keep + 127) / 255; };
    pixel = qRgba(over(colour.red(), qRed(pixel)), over(colour.green(), qGreen(pixel)), over(colour.blue(), qBlue(pixel)),
                  a + (qAlpha(pixel) * keep + 127) / 255);
}

// How much of the pixel a band of half-width `half` covers at distance `distance` from its
// middle: a box filter one pixel wide.
inline double bandCover(double half, double distance)
{
    // For half 0.5 this is full at the middle, 0.5 at distance 0.5 and nothing from distance 1 on.
    return std::clamp(half + 0.5 - distance, 0.0, 1.0);
}

// The pixels of the layer in device pixels, with the rectangle touched since it was last clean.
struct Layer {
    // Borrows the image's pixels, so the image must outlive the layer and not be reallocated
    // meanwhile.
    explicit Layer(QImage &image)
        : bits(image.bits())
        , stride(image.bytesPerLine())
        , area(image.rect())
    {
    }

    uchar *bits;
    qsizetype stride;
    QRect area;
    QRect touched;

    QRgb &at(int x, int y) { return reinterpret_cast<QRgb *>(bits + y * stride)[x]; }

    // A straight band from p to q of half-width `half`, with flat ends.
    void line(QPointF p, QPointF q, double half, const QColor &colour, double alpha)
    {
        const double dx = q.x() - p.x();
        const double dy = q.y() - p.y();
        const double length = std::hypot(dx, dy);
        // Two ends on the same spot give no direction, and the divisions by the length below would
        // break down.
        if (length < 1e-9) {
            return;
        }
        const double ux = dx / length;
        const double uy = dy / length;
        const QRect bounds = QRect(QPoint(static_cast<int>(std::floor(std::min(p.x(), q.x()) - half - 1)),
                                          static_cast<int>(std::floor(std::min(p.y(), q.y()) - half - 1))),
                                   QPoint(static_cast<int>(std::ceil(std::max(p.x(), q.x()) + half + 1)),
                                          static_cast<int>(std::ceil(std::max(p.y(), q.y()) + half + 1))))
                                 .intersected(area);
        if (bounds.isEmpty()) {
            return;
        }
        touched |= bounds;
        const auto cover = [&](int x, int y) {
            const double rx = x + 0.5 - p.x();
            const double ry = y + 0.5 - p.y();
            const double along = rx * ux + ry * uy;
            const double across = std::abs(ry * ux - rx * uy);
            // The second factor ends the band flat, with the same one-pixel softening: a pixel
            // centre exactly level with an end gets half.
            const double coverage = bandCover(half, across) * std::clamp(std::min(along, length - along) + 0.5, 0.0, 1.0);
            if (coverage > 0) {
                blendOver(at(x, y), colour, alpha * coverage);
            }
        };
        // Walk the longer axis; across it only the pixels within reach of the band.
        if (std::abs(dx) >= std::abs(dy)) {
            // Turns the sideways reach into a distance along the column. Since x is the longer
            // axis, |ux| is at least about 0.71, so this stays small: at 45 degrees and half 0.5
            // it is 1.5 / 0.71, about 2.1 pixels.
            const double reach = (half + 1.0) / std::abs(ux);
            for (int x = bounds.left(); x <= bounds.right(); ++x) {
                const double middle = p.y() + (x + 0.5 - p.x()) * dy / dx;
                const int top = std::max(bounds.top(), static_cast<int>(std::floor(middle - reach)));
                const int bottom = std::min(bounds.bottom(), static_cast<int>(std::ceil(middle + reach)));
                for (int y = top; y <= bottom; ++y) {
                    cover(x, y);
                }
            }
        } else {
            const double reach = (half + 1.0) / std::abs(uy);
            for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
                const double middle = p.x() + (y + 0.5 - p.y()) * dx / dy;
                const int left = std::max(bounds.left(), static_cast<int>(std::floor(middle - reach)));
                const int right = std::min(bounds.right(), static_cast<int>(std::ceil(middle + reach)));
                for (int x = left; x <= right; ++x) {
                    cover(x, y);
                }
            }
        }
    }

    void dot(QPointF centre, double radius, const QColor &colour, double alpha)
    {
        const QRect bounds = QRect(QPoint(static_cast<int>(std::floor(centre.x() - radius - 1)),
                                          static_cast<int>(std::floor(centre.y() - radius - 1))),
                                   QPoint(static_cast<int>(std::ceil(centre.x() + radius + 1)),
                                          static_cast<int>(std::ceil(centre.y() + radius + 1))))
                                 .intersected(area);
        if (bounds.isEmpty()) {
            return;
        }
        touched |= bounds;
        for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
            for (int x = bounds.left(); x <= bounds.right(); ++x) {
                const double coverage = bandCover(radius, std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()));
                if (coverage > 0) {
                    blendOver(at(x, y), colour, alpha * coverage);
                }
            }
        }
    }
};

} // namespace

void Canvas::paint(QPainter &painter, const QList<Node> &frame, double width, double height)
{
    const QTransform device = painter.deviceTransform();
    const double scale = device.m11();
    const bool whole = std::abs(device.dx() - std::round(device.dx())) < 1e-6
        && std::abs(device.dy() - std::round(device.dy())) < 1e-6;
    // Layer pixels must fall exactly on device pixels, so this needs an equal positive scale both
    // ways, no rotation and a whole-pixel origin. With an origin at 10.5, for example, the painter
    // draws the frame instead.
    if (device.type() > QTransform::TxScale || scale <= 0 || std::abs(device.m22() - scale) > 1e-9 || !whole) {
        draw(painter, frame, width, height);
        return;
    }
    const QSize pixels(static_cast<int>(std::ceil(width * scale)), static_cast<int>(std::ceil(height * scale)));
    if (pixels.isEmpty()) {
        return;
    }
    // A new QImage holds undefined pixels, hence the fill; at an unchanged size the layer is
    // reused, already cleared by the previous paint.
    if (m_layer.size() != pixels) {
        m_layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_layer.fill(Qt::transparent);
    }
    m_layer.setDevicePixelRatio(scale);
    Layer layer(m_layer);
    const auto at = [&](const Node &node) { return QPointF(width * node.x * scale, height * node.y * scale); };
    const QColor lineColour = SignupColors::accent();
    const auto count = static_cast<int>(frame.size());
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            const double alpha = 0.27 * std::min(frame[i].opacity, frame[j].opacity);
            if (linked(i, j) && alpha > 0) {
                // Half a logical pixel on each side, so the line is one logical pixel wide
                // whatever the scale.
                layer.line(at(frame[i]), at(frame[j]), 0.5 * scale, lineColour, alpha);
            }
        }
    }
    // The dots over every line, in index order.
    for (int i = 0; i < count; ++i) {
        if (frame[i].opacity > 0) {
            const bool leader = i < 3;
            layer.dot(at(frame[i]), (leader ? 5.5 : 3.5) * scale, leader ? SignupColors::ink() : SignupColors::accent(),
                      frame[i].opacity);
        }
    }
    if (layer.touched.isEmpty()) {
        return;
    }
    const QRect source = layer.touched;
    // The target is in logical units and the source in layer pixels: at scale 2, a touched area at
    // (20, 10) of 40 by 30 lands at (10, 5) as 20 by 15.
    painter.drawImage(QRectF(QPointF(source.topLeft()) / scale, QSizeF(source.size()) / scale), m_layer, QRectF(source));
    // The layer is clean again for the next frame.
    for (int y = source.top(); y <= source.bottom(); ++y) {
        std::fill_n(reinterpret_cast<QRgb *>(m_layer.scanLine(y)) + source.left(), source.width(), QRgb(0));
    }
}

} // namespace InterlinkFrame

SignupInterlinkAnimation::SignupInterlinkAnimation(QWidget *parent)
    : SignupInterlinkAnimation(Clock::shared(), MotionPrefs::shared(), parent)
{
}

// The animation's time starts here, not at the first show, so time spent hidden counts.
SignupInterlinkAnimation::SignupInterlinkAnimation(Clock &clock, MotionPrefs &motion, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_startMs(clock.monotonicMs())
    , m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString::fromUtf8(kAccessibleName));
    m_timer->setInterval(kFrameMs);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    motion.follow(this, [this](bool reduce) {
        m_reduce = reduce;
        updateTimer();
        // With the timer stopped, no tick would bring the still frame to the screen.
        update();
    });
}

double SignupInterlinkAnimation::elapsedSeconds() const
{
    if (m_reduce) {
        return InterlinkFrame::kStillSeconds;
    }
    return std::max<qint64>(0, m_clock.monotonicMs() - m_startMs) / 1000.0;
}

bool SignupInterlinkAnimation::ticking() const
{
    return m_timer->isActive();
}

QSize SignupInterlinkAnimation::sizeHint() const
{
    return {SignupPage::kMaxWidth - 48, kHeight};
}

void SignupInterlinkAnimation::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_canvas.paint(painter, InterlinkFrame::nodes(elapsedSeconds()), width(), height());
}

void SignupInterlinkAnimation::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void SignupInterlinkAnimation::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

void SignupInterlinkAnimation::updateTimer()
{
    if (isVisible() && !m_reduce) {
        // Calling start on a running timer would begin its interval anew, so one that is already
        // ticking is left alone.
        if (!m_timer->isActive()) {
            m_timer->start();
        }
    } else {
        m_timer->stop();
    }
}

} // namespace quillary
