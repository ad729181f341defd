#include "ChatTurnColumn.h"

#include "app/ui/StickToBottomScrollView.h"

#include "app/ui/Theme.h"

#include <QCoreApplication>
#include <QPainter>
#include <QScrollArea>
#include <QStyleOptionSlider>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quillary {

namespace {

// How far beyond the viewport rows are built ahead of the scroll.
constexpr int turnColumnLookAhead = 800;
// What the first screen counts on when nothing is laid out yet.
constexpr int turnColumnFirstScreen = 1000;

} // namespace

ChatTurnColumn::ChatTurnColumn(QScrollArea *scroll, MakeRow make, UpdateRow update, QWidget *parent)
    : QWidget(parent)
    , m_scroll(scroll)
    , m_make(std::move(make))
    , m_update(std::move(update))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(18);
    QScrollBar *bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ChatTurnColumn::scrolled);
    connect(bar, &QScrollBar::rangeChanged, this, &ChatTurnColumn::resized);
    // The view judges a change of height only once the anchor is back in place. It may then
    // scroll on (following the end), so the place it leaves is the one to keep next.
    if (auto *stick = qobject_cast<StickToBottomScrollView *>(scroll)) {
        stick->setAnchorKeeper([column = QPointer<ChatTurnColumn>(this)] {
            if (!column)
                return;
            column->restoreAnchor();
            column->recordAnchor();
        });
    }
}

int ChatTurnColumn::estimatedHeight(const ChatModel::Turn &turn)
{
    if (turn.role == QStringLiteral("user"))
        return 48 + 22 * static_cast<int>(turn.content.size() / 90) + (turn.attachments.isEmpty() ? 0 : 44);
    // About 100 characters to a 22-pixel line, each paragraph or list line starting afresh.
    int lines = 0;
    for (QStringView line : QStringView(turn.content).split(u'\n'))
        lines += line.isEmpty() ? 1 : static_cast<int>((line.size() + 99) / 100);
    int height = 24 + lines * 22;
    if (!turn.sources.isEmpty())
        height += 40;
    if (!turn.webSources.isEmpty())
        height += 110;
    return height;
}

QWidget *ChatTurnColumn::row(const QUuid &id) const
{
    const auto it = m_entries.constFind(id);
    return it != m_entries.cend() && it->built ? it->widget : nullptr;
}

void ChatTurnColumn::setTurns(const QList<ChatModel::Turn> &turns)
{
    QList<QUuid> order;
    order.reserve(turns.size());
    for (const ChatModel::Turn &turn : turns)
        order.append(turn.id);
    // New turns near the end are built at once: that is the screen the transcript opens on.
    const int viewport = m_scroll && m_scroll->viewport()->height() > 100 ? m_scroll->viewport()->height() : turnColumnFirstScreen;
    int fromEnd = 0;
    bool reordered = false;
    for (qsizetype i = turns.size() - 1; i >= 0; --i) {
        const ChatModel::Turn &turn = turns[i];
        auto it = m_entries.find(turn.id);
        if (it == m_entries.end()) {
            Entry entry;
            entry.turn = turn;
            if (fromEnd < viewport + turnColumnLookAhead) {
                build(entry);
            } else {
                entry.widget = new QWidget;
                entry.widget->setFixedHeight(estimatedHeight(turn));
            }
            it = m_entries.insert(turn.id, entry);
            reordered = true;
        } else if (it->built) {
            m_update(it->widget, turn);
        } else {
            it->turn = turn;
            it->widget->setFixedHeight(estimatedHeight(turn));
        }
        fromEnd += (it->built ? std::max(it->widget->height(), estimatedHeight(turn)) : it->widget->height()) + 18;
    }
    if (!reordered && order == m_order)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!order.contains(it.key())) {
            it->widget->hide();
            it->widget->deleteLater();
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    m_anchor = nullptr;
    while (QLayoutItem *item = m_layout->takeAt(0))
        delete item;
    for (const QUuid &id : order)
        m_layout->addWidget(m_entries.value(id).widget);
    m_order = order;
}

void ChatTurnColumn::build(Entry &entry)
{
    QWidget *view = m_make(entry.turn);
    if (entry.widget) {
        delete m_layout->replaceWidget(entry.widget, view);
        entry.widget->deleteLater();
        entry.widget->hide();
    }
    if (m_anchor == entry.widget)
        m_anchor = view;
    entry.widget = view;
    entry.built = true;
    entry.turn = {};
}

void ChatTurnColumn::recordAnchor()
{
    if (!m_scroll)
        return;
    QWidget *viewport = m_scroll->viewport();
    m_anchor = nullptr;
    for (const QUuid &id : std::as_const(m_order)) {
        QWidget *widget = m_entries.value(id).widget;
        const int top = widget->mapTo(viewport, QPoint(0, 0)).y();
        if (top + widget->height() > 0) {
            m_anchor = widget;
            m_anchorTop = top;
            return;
        }
    }
}

void ChatTurnColumn::restoreAnchor()
{
    if (!m_scroll || !m_anchor || m_anchor->isHidden())
        return;
    const int moved = m_anchor->mapTo(m_scroll->viewport(), QPoint(0, 0)).y() - m_anchorTop;
    if (moved == 0)
        return;
    m_restoring = true;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->value() + moved);
    m_restoring = false;
}

void ChatTurnColumn::scrolled()
{
    if (m_restoring)
        return;
    // The user's new place first, so the layout that building brings keeps it.
    recordAnchor();
    buildNearViewport();
    recordAnchor();
}

void ChatTurnColumn::resized()
{
    restoreAnchor();
    buildNearViewport();
    recordAnchor();
}

void ChatTurnColumn::buildNearViewport()
{
    if (m_building || !m_scroll || !isVisible())
        return;
    m_building = true;
    QWidget *viewport = m_scroll->viewport();
    // Rows appear a few at a time until the viewport and its margins hold only real views.
    for (int round = 0; round < 20; ++round) {
        QList<QUuid> due;
        for (const QUuid &id : std::as_const(m_order)) {
            const Entry &entry = m_entries[id];
            if (entry.built)
                continue;
            const int top = entry.widget->mapTo(viewport, QPoint(0, 0)).y();
            if (top + entry.widget->height() > -turnColumnLookAhead && top < viewport->height() + turnColumnLookAhead)
                due.append(id);
        }
        if (due.isEmpty())
            break;
        for (const QUuid &id : std::as_const(due)) {
            build(m_entries[id]);
            m_entries[id].widget->show();
        }
        // Lay out now: the content's new height comes back through the range, which puts the
        // anchor back in its place before the next paint.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    m_building = false;
}

void ChatTranscriptScrollIndicator::install(QScrollArea *scroll)
{
    QScrollBar *bar = scroll->verticalScrollBar();
    bar->setAttribute(Qt::WA_OpaquePaintEvent);
    bar->setAttribute(Qt::WA_Hover);
    bar->installEventFilter(new ChatTranscriptScrollIndicator(bar));
}

bool ChatTranscriptScrollIndicator::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint)
        return false;
    paint(static_cast<QScrollBar *>(watched));
    return true;
}

void ChatTranscriptScrollIndicator::paint(QScrollBar *bar)
{
    QPainter painter(bar);
    // Opaque colours only, and the round ends apart: such fills go straight to the pixels.
    painter.fillRect(bar->rect(), Theme::canvas);
    if (bar->maximum() <= bar->minimum())
        return;
    // The option QScrollBar gives its style, which is not public.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar->orientation();
    option.maximum = bar->maximum();
    option.minimum = bar->minimum();
    option.upsideDown = bar->invertedAppearance();
    option.direction = bar->layoutDirection();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QRect slider =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const int width = 6;
    const QRect handle(slider.center().x() - width / 2 + 1, slider.top() + 2, width,
                       std::max(slider.height() - 4, width));
    const QColor color = bar->isSliderDown() || bar->underMouse() ? Theme::faint : Theme::lineStrong;
    painter.fillRect(handle.adjusted(0, width / 2, 0, -width / 2), color);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(handle.left(), handle.top(), width, width));
    painter.drawEllipse(QRectF(handle.left(), handle.bottom() + 1 - width, width, width));
}

} // namespace quillary
