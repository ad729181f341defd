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

Node node(int index, double loopTime, double fade)
{
    const double delay = startOf(index);
    const double local = std::max(0.0, loopTime - delay);
    Node result;
    result.opacity = loopTime >= delay ? fade * std::min(2.0 * (loopTime - delay), 1.0) : 0.0;
    const int group = index % 3;
    const int layer = index / 3;
    // The cluster swells as its members arrive, then slowly draws in.
    double swell = 0;
    for (int member = group; member < kNodeCount; member += 3) {
        const double since = loopTime - startOf(member);
        if (since >= 0) {
            swell += std::sin(std::min(since / 3.0, 1.0) * std::numbers::pi / 2.0) * std::exp(-since / 9.0);
        }
    }
    const double radius = 0.075 + 0.012 * layer + 0.017 * swell;
    const double distance = (0.4 + 0.6 * std::min(local / 2.0, 1.0)) * radius;
    const double angle = 2.399 * index + 0.35 * std::sin(0.24 * loopTime + index);
    const auto centre = kInterlinkCentres[static_cast<size_t>(group)];
    result.x = centre.x + distance * std::cos(angle) + 0.025 * std::sin(0.2 * loopTime + group);
    result.y = centre.y + distance * std::sin(angle) + 0.035 * std::cos(0.23 * loopTime + group);
    result.group = group;
    return result;
}

QList<Node> nodes(double elapsedSeconds)
{
    const double loopTime = std::fmod(std::max(0.0, elapsedSeconds), kLoopSeconds);
    const double fade = fadeAt(loopTime);
    QList<Node> frame;
    frame.reserve(kNodeCount);
    for (int i = 0; i < kNodeCount; ++i) {
        frame.append(node(i, loopTime, fade));
    }
    return frame;
}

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

} // namespace InterlinkFrame

SignupInterlinkAnimation::SignupInterlinkAnimation(QWidget *parent)
    : SignupInterlinkAnimation(Clock::shared(), MotionPrefs::shared(), parent)
{
}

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
    InterlinkFrame::draw(painter, InterlinkFrame::nodes(elapsedSeconds()), width(), height());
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
        if (!m_timer->isActive()) {
            m_timer->start();
        }
    } else {
        m_timer->stop();
    }
}

} // namespace quillary
