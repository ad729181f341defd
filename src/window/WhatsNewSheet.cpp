/*
 * Lays the newest release's notes over the window and records them as seen when they go away. The
 * constructors funnel into one that takes the catalogue, updater and defaults, and builds the
 * panel from the first catalogue entry. Continue, Escape, a backdrop click and dismiss() all end
 * in dismissOnce, which stores the seen state and then calls the host.
 */
#include "WhatsNewSheet.h"

#include "app/ui/Theme.h"
#include "guide/Updater.h"
#include "guide/WhatsNewPanel.h"
#include "platform/UserDefaults.h"

#include <QPainter>
#include <QPushButton>

namespace quillary {

WhatsNewSheet::WhatsNewSheet(std::function<void()> dismiss, QWidget *parent)
    : WhatsNewSheet(Entry::shell, std::move(dismiss), parent)
{
}

WhatsNewSheet::WhatsNewSheet(Entry entry, std::function<void()> dismiss, QWidget *parent)
    : WhatsNewSheet(entry, std::move(dismiss), ReleaseHighlights::all(), Updater::shared(), UserDefaults::shared(),
                    parent)
{
}

// The catalogue and defaults are kept by reference and read again on dismissal, so both must
// outlive the sheet.
WhatsNewSheet::WhatsNewSheet(Entry entry, std::function<void()> dismiss, const QList<ReleaseHighlights> &catalog,
                             Updater &updater, UserDefaults &defaults, QWidget *parent)
    : SheetLayer(parent)
    , m_entry(entry)
    , m_dismiss(std::move(dismiss))
    , m_catalog(catalog)
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("WhatsNewSheet"));
    if (!catalog.isEmpty()) {
        m_shownId = catalog.first().id;
        m_panel = new WhatsNewPanel(catalog.first(), entry == Entry::shell, [this] { dismissOnce(); }, catalog,
                                    updater, this);
    }
}

WhatsNewSheet::~WhatsNewSheet() = default;

QPushButton *WhatsNewSheet::closeButton() const
{
    return m_panel ? m_panel->continueButton() : nullptr;
}

void WhatsNewSheet::dismissOnce()
{
    if (m_dismissed) {
        return;
    }
    // Set before the host's callback, so a dismissal that comes back in from there does nothing.
    m_dismissed = true;
    WhatsNewSeen seen(m_catalog, m_defaults);
    if (m_entry == Entry::settings) {
        if (!m_shownId.isEmpty()) {
            seen.storeSeen(m_shownId);
        }
    } else {
        seen.markSeen();
    }
    if (m_dismiss) {
        m_dismiss();
    }
}

void WhatsNewSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor scrim = Theme::canvas;
    scrim.setAlphaF(0.6f);
    painter.fillRect(rect(), scrim);
}

void WhatsNewSheet::resizeEvent(QResizeEvent *event)
{
    SheetLayer::resizeEvent(event);
    if (m_panel) {
        // A panel taller than the sheet is held at the top: 700 in 600 gives -50, raised to 0, so
        // its beginning stays in view.
        m_panel->move((width() - m_panel->width()) / 2, std::max(0, (height() - m_panel->height()) / 2));
    }
}

void WhatsNewSheet::showEvent(QShowEvent *event)
{
    SheetLayer::showEvent(event);
    if (m_panel) {
        m_panel->setFocus();
    }
}

void WhatsNewSheet::mousePressEvent(QMouseEvent *event)
{
    // A click on the backdrop outside the notes dismisses them, like any sheet.
    if (!m_panel || !m_panel->geometry().contains(event->position().toPoint())) {
        // With an empty catalogue there is no panel, and a click anywhere dismisses.
        dismissOnce();
        return;
    }
    SheetLayer::mousePressEvent(event);
}

} // namespace quillary
