#include "app/ui/FocusRing.h"

#include "app/ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>

namespace quillary {

namespace {

class FocusRingPainter : public QWidget {
public:
    explicit FocusRingPainter(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("focusRing"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Theme::accentBright, 2));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(ring, radiusFor(ring), radiusFor(ring));
    }

private:
    // The window's buttons and chips are pills, and its icon buttons circles; a text that fills a
    // button nearly square (a link) would be cut by a circle, so it gets small corners as other
    // controls do.
    [[nodiscard]] qreal radiusFor(const QRectF &ring) const
    {
        const qreal round = std::min(ring.width(), ring.height()) / 2;
        const auto *button = qobject_cast<const QAbstractButton *>(parentWidget());
        if (button && (button->text().isEmpty() || ring.width() >= ring.height() * 1.5)) {
            return std::min<qreal>(round, 30);
        }
        return std::min<qreal>(round, 6);
    }
};

bool isKeyboardReason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

} // namespace

FocusRing::FocusRing(QObject *parent) : QObject(parent) {}

FocusRing::~FocusRing()
{
    delete m_ring.data();
}

FocusRing *FocusRing::install(QObject *application)
{
    auto *ring = new FocusRing(application);
    application->installEventFilter(ring);
    return ring;
}

QWidget *FocusRing::target() const
{
    return m_ring && m_ring->isVisible() ? m_target.data() : nullptr;
}

QWidget *FocusRing::ringWidget() const
{
    return m_ring.data();
}

bool FocusRing::wantsRing(const QWidget *widget)
{
    if (!widget || widget->property("quillaryNoFocusRing").toBool()) {
        return false;
    }
    // Text shows its caret; a ring around a whole editor says nothing more.
    return !qobject_cast<const QTextEdit *>(widget) && !qobject_cast<const QPlainTextEdit *>(widget);
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget == m_ring) {
            break;
        }
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (isKeyboardReason(reason) && !m_pointer) {
            m_keyboard = true;
        } else if (reason == Qt::MouseFocusReason) {
            m_keyboard = false;
        }
        if (m_keyboard && wantsRing(widget)) {
            showOn(widget);
        } else {
            hide();
        }
        break;
    }
    case QEvent::MouseButtonPress:
        // The pointer is in use again: focus the program moves from here on (a page built anew,
        // a control that took no focus from the click) shows no ring until the keyboard moves it.
        m_pointer = true;
        m_keyboard = false;
        hide();
        break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        m_pointer = false;
        break;
    case QEvent::FocusOut:
        if (watched == m_target) {
            hide();
        }
        break;
    case QEvent::Polish:
        // A scroll area is the frame of a page or of a list of controls: Tab goes on to the
        // controls in it instead of stopping on the frame (and ringing the whole page); a click
        // still gives it the keyboard for the arrow and page keys. Item views keep their stop.
        if (auto *scroll = qobject_cast<QScrollArea *>(watched); scroll && scroll->focusPolicy() == Qt::StrongFocus) {
            scroll->setFocusPolicy(Qt::ClickFocus);
        }
        break;
    case QEvent::Resize:
        if (watched == m_target && m_ring) {
            m_ring->setGeometry(m_target->rect());
        }
        break;
    case QEvent::ChildAdded:
        // A child the target adds later must not cover the ring.
        if (watched == m_target && m_ring && m_ring->isVisible()) {
            m_ring->raise();
        }
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::showOn(QWidget *widget)
{
    if (!m_ring) {
        m_ring = new FocusRingPainter(widget);
    } else if (m_ring->parentWidget() != widget) {
        m_ring->setParent(widget);
    }
    m_target = widget;
    m_ring->setGeometry(widget->rect());
    m_ring->raise();
    m_ring->show();
}

void FocusRing::hide()
{
    if (m_ring) {
        m_ring->hide();
    }
    m_target = nullptr;
}

} // namespace quillary
