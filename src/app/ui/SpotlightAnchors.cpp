/*
 * Tags widgets with the tour target they show, in a dynamic property on the widget itself, and
 * sends one changed() signal for a burst of events on them. mark() sets the tag and starts
 * following; the event filter and the destroyed signal then lead to noteChange(), which arms a
 * zero-interval timer. targetOf() reads the tag back, so no list of widgets is kept.
 */
#include "app/ui/SpotlightAnchors.h"

#include <QEvent>
#include <QWidget>

namespace quillary {

namespace {
constexpr auto kSpotlightTargetProperty = "quillarySpotlightTarget";
} // namespace

SpotlightAnchors::SpotlightAnchors()
{
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(0);
    connect(&m_coalesce, &QTimer::timeout, this, &SpotlightAnchors::changed);
}

SpotlightAnchors &SpotlightAnchors::shared()
{
    static SpotlightAnchors *anchors = new SpotlightAnchors;
    return *anchors;
}

void SpotlightAnchors::mark(QWidget *widget, SpotlightTarget target)
{
    if (!widget) {
        return;
    }
    // An existing tag means the widget is already followed; following it again would add a second
    // destroyed connection.
    const bool known = widget->property(kSpotlightTargetProperty).isValid();
    widget->setProperty(kSpotlightTargetProperty, static_cast<int>(target));
    if (!known) {
        shared().follow(widget);
    }
    shared().noteChange();
}

std::optional<SpotlightTarget> SpotlightAnchors::targetOf(const QWidget *widget)
{
    const QVariant value = widget ? widget->property(kSpotlightTargetProperty) : QVariant();
    if (!value.isValid()) {
        return std::nullopt;
    }
    return static_cast<SpotlightTarget>(value.toInt());
}

void SpotlightAnchors::follow(QWidget *widget)
{
    widget->installEventFilter(this);
    connect(widget, &QObject::destroyed, this, &SpotlightAnchors::noteChange);
}

bool SpotlightAnchors::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange:
        noteChange();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void SpotlightAnchors::noteChange()
{
    // A pending timer is left to run, so later changes join the signal already due.
    if (!m_coalesce.isActive()) {
        m_coalesce.start();
    }
}

} // namespace quillary
