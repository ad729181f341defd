#include "markdown/ScrollTopAnchor.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

namespace quillary {

ScrollTopAnchor::ScrollTopAnchor(QAbstractScrollArea *page, PlaceAt placeAt, TopOf topOf, QObject *parent)
    : QObject(parent)
    , m_page(page)
    , m_placeAt(std::move(placeAt))
    , m_topOf(std::move(topOf))
{
    if (!m_page) {
        return;
    }
    m_width = m_page->viewport()->width();
    m_page->viewport()->installEventFilter(this);
    QScrollBar *bar = m_page->verticalScrollBar();
    // The user's own scrolling (wheel, keys, the bar) names a new place.
    connect(bar, &QAbstractSlider::actionTriggered, this, &ScrollTopAnchor::forget);
    connect(bar, &QAbstractSlider::sliderPressed, this, &ScrollTopAnchor::forget);
    connect(bar, &QAbstractSlider::valueChanged, this, [this](int value) {
        if (m_restoring || !m_kept) {
            return;
        }
        // A page that became shorter pulls the value to its new end: the place is still wanted.
        if (value == m_page->verticalScrollBar()->maximum() && value < m_target) {
            return;
        }
        forget();
    });
    connect(bar, &QAbstractSlider::rangeChanged, this, [this] {
        if (m_kept) {
            restore();
        }
    });
}

ScrollTopAnchor::~ScrollTopAnchor()
{
    if (m_page) {
        m_page->viewport()->removeEventFilter(this);
    }
}

bool ScrollTopAnchor::eventFilter(QObject *watched, QEvent *event)
{
    if (m_page && watched == m_page->viewport() && event->type() == QEvent::Resize) {
        const int width = static_cast<QResizeEvent *>(event)->size().width();
        if (width != m_width) {
            m_width = width;
            // Taken before the page lays its content out at the new width (the scroll area
            // itself hears of the resize after this filter), unless a place is already kept:
            // one resize of a series laid out only part of the text again.
            if (!m_kept && m_placeAt) {
                m_kept = m_placeAt(m_page->verticalScrollBar()->value());
                m_target = m_page->verticalScrollBar()->value();
            }
            if (m_kept) {
                scheduleRestore();
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void ScrollTopAnchor::scheduleRestore()
{
    if (m_restoreScheduled) {
        return;
    }
    m_restoreScheduled = true;
    // Once the page's layouts have taken the new width.
    QTimer::singleShot(0, this, [this] {
        m_restoreScheduled = false;
        restore();
    });
}

void ScrollTopAnchor::restore()
{
    if (!m_page || !m_kept || m_restoring) {
        return;
    }
    const std::optional<int> top = m_topOf ? m_topOf(m_kept->key) : std::nullopt;
    if (!top) {
        forget();
        return;
    }
    QScrollBar *bar = m_page->verticalScrollBar();
    m_target = *top + m_kept->offset;
    m_restoring = true;
    bar->setValue(m_target);
    m_restoring = false;
}

void ScrollTopAnchor::forget()
{
    m_kept.reset();
}

} // namespace quillary
