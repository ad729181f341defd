/*
 * Builds and runs the page of one library item: its title, media, tabs, the content under them and
 * the panels lying over it. build() makes the lasting widgets once; after that the shared
 * ItemPageState decides what is on show, and its signals lead to renderPage() and renderContent(),
 * which replace an editor only when contentKey() gives a new key. Loading waits for the first
 * showing. Whatever floats is put back by placeOverlays() after a scroll, a resize or a panel
 * change. Call finish() before destroying the page, so that pending edits are flushed while
 * everything is alive.
 */
#include "item/ItemDetail.h"

#include "api/APIClient.h"
#include "api/LibraryItemDisplay.h"
#include "app/model/AppModel.h"
#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"
#include "app/model/ItemChatPanelPort.h"
#include "app/model/MediaPlayerPort.h"
#include "item/CornerPanelShare.h"
#include "item/CreatePane.h"
#include "item/EditableItemTitle.h"
#include "item/EditableItemTitleView.h"
#include "item/FolderMovePanel.h"
#include "item/EditorRail.h"
#include "item/FolderMovePanelView.h"
#include "item/InlineEditor.h"
#include "item/ItemMetaStrip.h"
#include "item/NoteCanvas.h"
#include "item/ItemMarkdownExport.h"
#include "item/ItemPageOverlays.h"
#include "item/ItemStatusPanel.h"
#include "item/ItemTabStrip.h"
#include "item/ItemThumbnailCard.h"
#include "item/CornerPanel.h"
#include "item/CreatePaneView.h"
#include "item/SourceTab.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"
#include "markdown/MarkdownText.h"
#include "platform/NotificationBus.h"
#include "platform/DesktopLinks.h"

#include <QClipboard>
#include <algorithm>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace quillary {

namespace {

constexpr int kReaderColumnMaxWidth = 880;

// The media header until the player lands: a 16:9 poster with the play glyph for video, a slim
// bar with the headphones glyph for audio.
class ItemMediaPoster : public QWidget {
public:
    ItemMediaPoster(bool audio, QWidget *parent) : QWidget(parent), m_audio(audio)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    bool hasHeightForWidth() const override { return true; }
    // Whole-number arithmetic, so the multiplication comes first: 640 * 9 / 16 is 360, whereas 9 /
    // 16 on its own would be 0.
    int heightForWidth(int w) const override { return m_audio ? 56 : w * 9 / 16; }
    QSize sizeHint() const override { return {640, 360}; }

protected:
    // The vertical policy is fixed, so the ratio has to be set again whenever the width changes.
    // The resize this causes has the same width, gives the same height and goes no further.
    void resizeEvent(QResizeEvent *) override { setFixedHeight(heightForWidth(width())); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a unit inwards puts the middle of the 1 wide pen on the pixel centres, so the
        // outline is sharp and stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Theme::line, 1));
        p.setBrush(QColor(0x16, 0x16, 0x13));
        p.drawRoundedRect(box, 12, 12);
        if (m_audio) {
            paintGlyph(p, Glyph::headphones, QRectF(box.left() + 18, box.center().y() - 10, 20, 20), Theme::muted);
            paintGlyph(p, Glyph::play, QRectF(box.left() + 50, box.center().y() - 9, 18, 18), Theme::ink);
            // The bar starts 82 in and is 100 shorter than the box, which leaves 18 free at its
            // end, as much as stands before the headphones.
            p.fillRect(QRectF(box.left() + 82, box.center().y() - 1, box.width() - 100, 2), Theme::lineStrong);
            return;
        }
        const QRectF glyph(box.center() - QPointF(18, 18), QSizeF(36, 36));
        paintGlyph(p, Glyph::play, glyph, Theme::muted);
    }

private:
    bool m_audio;
};

} // namespace

QWidget *ItemDetail::create(const LibraryItem &item, AppModel *model, QWidget *parent)
{
    return new ItemDetail(item, model, parent);
}

ItemDetail::ItemDetail(const LibraryItem &item, AppModel *model, QWidget *parent)
    : ItemDetail(item, ItemPageServices::fromModel(*model), model, parent)
{
}

// This way in leaves m_model null. build() then makes no meta strip and does not connect
// followModel(), which uses the model unchecked; setFolderMenuOpen() does so too, but returns at
// once when there is no strip.
ItemDetail::ItemDetail(const LibraryItem &item, ItemPageServices services, QWidget *parent)
    : ItemDetail(item, std::move(services), nullptr, parent)
{
}

ItemDetail::ItemDetail(const LibraryItem &item, ItemPageServices services, AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_state(ItemPageState::create(item, std::move(services)))
    , m_model(model)
{
    // First of all, since both render methods use the widgets made here without checking them.
    build();
    connect(m_state.get(), &ItemPageState::changed, this, &ItemDetail::renderPage);
    // Streamed summary text goes straight to the content, so the chips and the draft error are not
    // worked out again for each piece.
    connect(m_state.get(), &ItemPageState::summaryStreamChanged, this, &ItemDetail::renderContent);
    if (NotificationBus *bus = m_state->services().bus) {
        connect(bus, &NotificationBus::posted, this, [this](const QString &name, const QVariantMap &info) {
            if (name != QLatin1String("QuillaryBotChangedLibrary"))
                return;
            // A post that names another item is ignored. One whose object is not a string names no
            // item, and this page refreshes for it as well.
            const QVariant object = info.value(QStringLiteral("object"));
            if (object.typeId() == QMetaType::QString && object.toString() != m_state->item().userItemId)
                return;
            // A QCoro task starts running when it is called and runs on when its handle goes away,
            // so the local variable may end here. Nothing waits for the result.
            QCoro::Task<void> refresh = m_state->refreshAfterAgentChange();
        });
    }
    renderPage();
}

ItemDetail::~ItemDetail()
{
    // ~QWidget closes the window after this body: the editor's focus-out then posts on the bus,
    // and the handlers must not run in what is left of this page. Nothing is saved here: the
    // page's finish() did that.
    stopListening();
    m_state->close();
    // A player that is still playing keeps playing after the page is left.
    if (m_mediaFromPlayer)
        if (MediaPlayerPort *port = MediaPlayerPort::installed())
            port->releaseIfIdle(m_state->item().userItemId);
}

void ItemDetail::finish()
{
    if (m_finished)
        return;
    // Set before the flushes below. Whatever change they raise then stops at the first check of
    // renderPage() and renderContent() and cannot build a new editor in a page that is being left.
    m_finished = true;
    // The pending title and the open editors' final flushes, while the models and the views
    // that hear of them are all alive.
    if (m_titleModel)
        m_titleModel->disappear();
    dropEditor();
    // renderContent() makes the canvas a direct child of the page and keeps no member for it, so
    // it is looked up by type. Pages without a canvas find null here.
    if (auto *canvas = findChild<NoteCanvas *>(QString(), Qt::FindDirectChildrenOnly))
        canvas->finish();
    stopListening();
    // Closed after the flushes, because their save callbacks still write into the state.
    m_state->close();
}

// Runs from finish() and again from the destructor. Cutting a connection that is already gone does
// nothing, so either call may come alone or second.
void ItemDetail::stopListening()
{
    if (NotificationBus *bus = m_state->services().bus)
        disconnect(bus, nullptr, this, nullptr);
    // build() falls back to the shared bus when the services name none, so that one is cut as
    // well.
    disconnect(&NotificationBus::shared(), nullptr, this, nullptr);
    disconnect(m_state.get(), nullptr, this, nullptr);
    if (m_model) {
        disconnect(&m_model->library(), nullptr, this, nullptr);
        disconnect(&m_model->navigation(), nullptr, this, nullptr);
        disconnect(&m_model->session(), nullptr, this, nullptr);
    }
}

void ItemDetail::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Comes before the placing, because the first showing may open the chat panel and so change
    // where the column ends.
    startLoading();
    placeOverlays();
    reportInlineVisibility();
}

// A spontaneous hide comes from the window system, as when the window is minimised. It is not
// reported to the player, unlike a hide made inside the program.
void ItemDetail::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden but kept (another page of the shell is on show): the inline player is off screen.
    if (m_mediaFromPlayer && !event->spontaneous())
        if (MediaPlayerPort *port = MediaPlayerPort::installed())
            port->setInlineVisible(m_state->item().userItemId, false);
}

void ItemDetail::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Handed to the state so that code which has no access to this widget can go by the width.
    m_state->readerAvailableWidth = width();
    placeItemChat();
    placeOverlays();
}

void ItemDetail::setEditorFocused(bool focused)
{
    m_state->editorFocused = focused;
    // The rail comes and goes with a 0.15 s ease-out of its opacity.
    auto *fade = static_cast<QGraphicsOpacityEffect *>(m_rail->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(m_rail);
        fade->setOpacity(0);
        m_rail->setGraphicsEffect(fade);
    }
    // A fade from the last change of focus may still be running. It goes first, because the end of
    // an old fade-out would hide the rail that is now coming in. On the first call there is none,
    // and deleting null does nothing.
    delete m_rail->findChild<QPropertyAnimation *>(QStringLiteral("railFade"));
    auto *animation = new QPropertyAnimation(fade, "opacity", m_rail);
    animation->setObjectName(QStringLiteral("railFade"));
    animation->setDuration(150);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // No start value is given, so the fade begins at the present opacity: interrupted at 0.4 while
    // leaving, the rail comes back from 0.4 without a jump.
    animation->setEndValue(focused ? 1.0 : 0.0);
    if (focused) {
        m_rail->show();
    } else {
        // The rail is hidden once the fade has ended, since hiding it now would cut the fade off.
        // The new animation removes this one if the focus returns before that.
        QPointer<QWidget> rail = m_rail;
        connect(animation, &QPropertyAnimation::finished, m_rail, [rail] {
            if (rail)
                rail->hide();
        });
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    placeOverlays();
}

void ItemDetail::followModel()
{
    // The strip shows the item as the library list now has it (its folder after a move) and
    // whether it is pinned.
    const QString id = m_state->item().userItemId;
    // The pinned list is read first and settles both questions at once. The full list is then
    // searched only for an item that is not pinned.
    const QList<LibraryItem> &pinned = m_model->library().pinned();
    bool isPinned = false;
    std::optional<LibraryItem> row;
    for (const LibraryItem &candidate : pinned)
        if (candidate.userItemId == id) {
            isPinned = true;
            row = candidate;
        }
    for (const LibraryItem &candidate : m_model->library().items())
        if (!row && candidate.userItemId == id)
            row = candidate;
    // When neither list has the item, the strip keeps the one it was showing and only the pin is
    // updated.
    m_metaStrip->setPinned(isPinned);
    if (row)
        m_metaStrip->setItem(*row);
    // The corner stack exists only while the item chat is closed.
    const bool chatOpen = m_model->navigation().itemChatOpen();
    if (chatOpen)
        setCornerOpen(false);
    m_cornerToggle->setVisible(!chatOpen);
    syncItemChat();
}

bool ItemDetail::botAvailable() const
{
    return m_model && m_model->session().botAvailable();
}

// Brings the chat panel in line with the navigation's flag. It compares what should be with what
// is and returns when they agree, so callers may run it on any change of the model without
// tracking whether the chat was touched. Without an installed port the answer is closed, whatever
// the flag says.
void ItemDetail::syncItemChat()
{
    // Not before the page's first showing, which decides whether the chat stays open.
    const bool open =
        m_loadStarted && m_model && m_model->navigation().itemChatOpen() && ItemChatPanelPort::installed();
    if (open == (m_chatPanel != nullptr))
        return;
    // Enters and leaves sliding from the trailing edge with a fade.
    constexpr int slideMs = 250;
    if (open) {
        m_chatHost = new QWidget(this);
        m_chatHost->setObjectName(QStringLiteral("itemChatHost"));
        auto *hostLayout = new QHBoxLayout(m_chatHost);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        m_chatPanel = ItemChatPanelPort::installed()->makeItemChatPanel(m_state->item().userItemId, m_model, m_chatHost);
        hostLayout->addWidget(m_chatPanel);
        // A widget can carry one graphics effect at a time. The shadow therefore goes on the host
        // and the fade on the panel inside it.
        auto *shadow = new QGraphicsDropShadowEffect(m_chatHost);
        shadow->setBlurRadius(18);
        shadow->setOffset(-8, 0);
        m_chatHost->setGraphicsEffect(shadow);
        auto *fade = new QGraphicsOpacityEffect(m_chatPanel);
        fade->setOpacity(0);
        m_chatPanel->setGraphicsEffect(fade);
        // Puts the host straight at its resting place, as no slide exists yet. That position is
        // kept as the goal, and the host is then moved to x = width(), just out of sight, to slide
        // in from there.
        placeItemChat();
        const QPoint rest = m_chatHost->pos();
        m_chatHost->move(width(), 0);
        m_chatHost->show();
        // Whoever opens the chat (its button, a link) comes to type, as on the chat page.
        m_chatPanel->setFocus(Qt::OtherFocusReason);
        auto *slide = new QPropertyAnimation(m_chatHost, "pos", m_chatHost);
        // placeItemChat() finds a running slide by this name and gives it a new goal when the page
        // is resized.
        slide->setObjectName(QStringLiteral("itemChatSlide"));
        slide->setDuration(slideMs);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setEndValue(rest);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
        auto *appear = new QPropertyAnimation(fade, "opacity", m_chatHost);
        appear->setDuration(slideMs);
        appear->setEndValue(1.0);
        // Once in, the panel draws directly again: an effect renders it offscreen on every paint.
        QPointer<QWidget> panel = m_chatPanel;
        connect(appear, &QPropertyAnimation::finished, m_chatHost, [panel] {
            if (panel)
                panel->setGraphicsEffect(nullptr);
        });
        appear->start(QAbstractAnimation::DeleteWhenStopped);
        placeOverlays();
        return;
    }
    // The leaving panel keeps its place but no longer counts: the column widens at once.
    QWidget *leaving = m_chatHost;
    QWidget *leavingPanel = m_chatPanel;
    // Both members are cleared before the way out begins. placeItemChat() then gives the column
    // its room back, and a chat opened again during the 250 ms gets a host of its own, while the
    // old one leaves by itself.
    m_chatHost = nullptr;
    m_chatPanel = nullptr;
    placeItemChat();
    auto *slide = new QPropertyAnimation(leaving, "pos", leaving);
    slide->setDuration(slideMs);
    slide->setEasingCurve(QEasingCurve::InCubic);
    slide->setEndValue(QPoint(width(), leaving->y()));
    // The host owns the panel, the effects and the animations, so deleting it at the end of the
    // slide frees the lot.
    connect(slide, &QPropertyAnimation::finished, leaving, &QObject::deleteLater);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    if (leavingPanel) {
        auto *fade = new QGraphicsOpacityEffect(leavingPanel);
        leavingPanel->setGraphicsEffect(fade);
        auto *vanish = new QPropertyAnimation(fade, "opacity", leaving);
        vanish->setDuration(slideMs);
        vanish->setEndValue(0.0);
        vanish->start(QAbstractAnimation::DeleteWhenStopped);
    }
    placeOverlays();
}

// Sets the column's margin and the host's place from one answer of itemChatDock(), so that the two
// cannot disagree about the width.
void ItemDetail::placeItemChat()
{
    const ItemChatDock dock = itemChatDock(m_chatPanel != nullptr, width());
    // Done even when no panel is open, which is how the column gets its room back after the chat
    // has closed.
    if (QLayout *outer = layout())
        outer->setContentsMargins(0, 0, dock.columnTrailingPadding, 0);
    if (!m_chatHost)
        return;
    const QRect place(width() - dock.panelWidth, 0, dock.panelWidth, height());
    // A panel still sliding in keeps sliding, towards its new place.
    if (auto *slide = m_chatHost->findChild<QPropertyAnimation *>(QStringLiteral("itemChatSlide"))) {
        slide->setEndValue(place.topLeft());
        m_chatHost->resize(place.size());
    } else {
        m_chatHost->setGeometry(place);
    }
    if (auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(m_chatHost->graphicsEffect())) {
        // The opacity runs from 0 to 1 and is turned into an alpha: 0.5 gives 127.5, rounded to
        // 128.
        shadow->setColor(QColor(0, 0, 0, qRound(255 * dock.shadowOpacity)));
        // A docked panel casts none; it then draws without the effect's offscreen pass.
        shadow->setEnabled(dock.shadowOpacity > 0);
    }
    m_chatHost->raise();
}

// Opens or closes the folder panel together with its catcher and its state; the three are made and
// dropped as one. A call that asks for what is already so returns, as does one on a page without
// the strip the panel hangs from.
void ItemDetail::setFolderMenuOpen(bool open)
{
    if (!m_metaStrip || open == (m_folderPanel != nullptr))
        return;
    m_state->folderMenuOpen = open;
    m_metaStrip->setFolderMenuOpen(open);
    if (!open) {
        // Hidden now but deleted later: closing is often asked for from a row's click or from the
        // panel's own event filter, and that code is still running when this method returns.
        m_folderPanel->hide();
        m_folderPanel->deleteLater();
        m_folderPanel = nullptr;
        m_folderCatcher->hide();
        m_folderCatcher->deleteLater();
        m_folderCatcher = nullptr;
        // A move just chosen runs on without the panel's state.
        m_folderState->deleteLater();
        m_folderState = nullptr;
        return;
    }
    // Takes the strip's item and not the page state's, because followModel() keeps the strip in
    // step with the library list, the folder included.
    m_folderState = new FolderMovePanelState(m_metaStrip->item(), m_model, m_model->services().api, this);
    m_folderState->loadItemFolders();
    m_folderCatcher = new ItemTapCatcher(this);
    m_folderCatcher->setObjectName(QStringLiteral("folderTapCatcher"));
    connect(m_folderCatcher, &ItemTapCatcher::tapped, this, [this] { setFolderMenuOpen(false); });
    m_folderCatcher->show();
    m_folderPanel = new FolderMovePanelView(m_folderState, [this] { setFolderMenuOpen(false); }, this);
    m_folderPanel->show();
    placeOverlays();
}

// The pane moves at each scroll step and carries the corner toggle with it, so its moves lead to a
// new placing whether or not a panel is open. Moves of the other watched widgets matter only while
// the folder panel is on show.
bool ItemDetail::eventFilter(QObject *watched, QEvent *event)
{
    const bool moved = event->type() == QEvent::Move || event->type() == QEvent::Resize;
    if (moved && (m_folderPanel || watched == m_pane))
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

// Places whatever floats over the page, in the page's coordinates, and sets what covers what by
// the order of the raise() calls. It keeps nothing between calls, so it can be run after any
// change of size, scroll position or open panels.
void ItemDetail::placeOverlays()
{
    // Signals connected in build() can lead here, so nothing is done until the toggle exists. The
    // rail is made after the toggle and has a check of its own further down.
    if (!m_cornerToggle)
        return;
    // The corner stack: 16 points from the top and the trailing edge, the panel 8 points under
    // the toggle, its trailing edge on the toggle's.
    const int right = width() - 16;
    // On a page 1000 wide with a toggle 40 wide, right is 984 and the toggle's left edge stands at
    // 944.
    const QRect toggle(QPoint(right - m_cornerToggle->width(), 16), m_cornerToggle->size());
    QWidget *toggleHost = m_cornerToggle->parentWidget();
    // In the pane the wanted corner has to be mapped, which makes up for the scroll: with the pane
    // moved up by 300, a y of 16 on the page is 316 in the pane. Once renderContent() has moved
    // the toggle onto the page, the page's coordinates fit as they are.
    m_cornerToggle->move(toggleHost == this ? toggle.topLeft() : toggleHost->mapFrom(this, toggle.topLeft()));
    if (m_cornerCatcher) {
        m_cornerCatcher->setGeometry(rect());
        // The toggle lies under the catcher yet still takes its own clicks and shows its cursor.
        m_cornerCatcher->setMask(QRegion(rect()) - QRegion(toggle));
    }
    if (m_cornerPanel)
        m_cornerPanel->move(right - m_cornerPanel->width(), 16 + m_cornerToggle->height() + 8);
    m_cornerToggle->raise();
    if (m_cornerPanel)
        m_cornerPanel->raise();
    // The rail sits in the reader's trailing gutter, 10 points in from the page's edge.
    if (!m_rail)
        return;
    // Beside a docked chat panel the column, and what lies over it, ends where the panel starts.
    const int columnWidth = width() - itemChatDock(m_chatPanel != nullptr, width()).columnTrailingPadding;
    m_rail->adjustSize();
    // Centred on the height, but not above the page: a rail 300 high on a page 200 high would come
    // out at -50 and is put at 0.
    m_rail->move(columnWidth - 10 - m_rail->width(), std::max(0, (height() - m_rail->height()) / 2));
    m_rail->raise();
    if (m_folderPanel && m_metaStrip) {
        // The catcher ends with the column, so a docked chat panel beside it keeps taking its own
        // presses. It is raised before the panel, which must lie above it for the rows to be
        // reached.
        m_folderCatcher->setGeometry(0, 0, columnWidth, height());
        m_folderCatcher->raise();
        m_folderPanel->move(folderMovePanelOrigin(m_metaStrip->folderAnchor(this), columnWidth));
        m_folderPanel->raise();
    }
    if (m_chatHost)
        m_chatHost->raise();
}

// Opens or closes the corner panel. As with the folder panel, the panel, its catcher and its share
// state come and go together, and m_cornerPanel being set is what counts as open.
void ItemDetail::setCornerOpen(bool open)
{
    if (open == (m_cornerPanel != nullptr))
        return;
    m_state->cornerOpen = open;
    m_cornerToggle->setOpen(open);
    if (!open) {
        // The panel's state is made anew at each opening; requests still running finish alone.
        m_cornerPanel->hide();
        m_cornerPanel->deleteLater();
        m_cornerPanel = nullptr;
        m_cornerCatcher->hide();
        m_cornerCatcher->deleteLater();
        m_cornerCatcher = nullptr;
        m_cornerShare->deleteLater();
        m_cornerShare = nullptr;
        return;
    }
    if (m_model) {
        // Started and not waited for; the panel opens without its result.
        QCoro::Task<void> committing = ItemMetaStrip::commitBornNote(m_model, m_state->item().userItemId);
    }
    const LibraryItem &item = m_state->item();
    // An output id is passed on only for an item that is not a notes item and has a summary. In
    // the other cases the share is made with no output named.
    const std::optional<QString> shareOutput =
        isNotesItem(item) || !m_state->summaryOutput ? std::nullopt : std::optional<QString>(m_state->summaryOutput->id);
    CornerPanelShare::Services services;
    services.api = m_model ? m_model->services().api : nullptr;
    services.clock = m_state->services().clock;
    // Captures the client alone, not the page, so the callback does not depend on this widget. A
    // page without a model has no client of its own, and the shared one then gives the base
    // address.
    services.copyShare = [api = services.api](const ShareLink &link) {
        APIClient *client = api ? api : &APIClient::shared();
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(shareLinkAddress(client->apiBaseURL(), link.slug));
    };
    m_cornerShare = new CornerPanelShare(item.userItemId, shareOutput, m_state->shareLink, std::move(services), this);
    std::shared_ptr<ItemPageState> state = m_state;
    // The link is written back into the page state because CornerPanelShare is made anew at the
    // next opening and takes its first link from there. The handler holds the state itself, so the
    // write needs nothing else of the page.
    connect(m_cornerShare, &CornerPanelShare::shareLinkChanged, this,
            [state](const std::optional<ShareLink> &link) { state->shareLink = link; });
    m_cornerCatcher = new ItemTapCatcher(this);
    m_cornerCatcher->setObjectName(QStringLiteral("cornerTapCatcher"));
    connect(m_cornerCatcher, &ItemTapCatcher::tapped, this, [this] { setCornerOpen(false); });
    m_cornerCatcher->show();
    m_cornerPanel = new CornerPanel(m_cornerShare, [this] { exportMarkdown(); }, [this] { setCornerOpen(false); }, this);
    m_cornerPanel->show();
    placeOverlays();
}

void ItemDetail::exportMarkdown()
{
    exportItemMarkdown(this, m_state->item(), m_state->noteMarkdown);
}

// Runs its work once, at the first showing. A page that is built but not shown therefore loads
// nothing and leaves the navigation's chat flag alone.
void ItemDetail::startLoading()
{
    if (m_loadStarted)
        return;
    // Set before the navigation is touched: its signal comes back through followModel() into
    // syncItemChat(), which keeps the chat closed while this is false.
    m_loadStarted = true;
    if (m_model) {
        // A request that names this item opens the chat and is then used up, so that it does not
        // open it a second time. Without one, a chat left open by another page is closed.
        if (m_model->navigation().chatOpenRequest() == m_state->item().userItemId) {
            m_model->navigation().setItemChatOpen(true);
            m_model->navigation().setChatOpenRequest(std::nullopt);
        } else {
            m_model->navigation().setItemChatOpen(false);
        }
    }
    // Called directly as well, because the flag may already have had the wanted value, and then no
    // signal need have come.
    syncItemChat();
    // Last, so that the chat panel and the column have their places before the first results are
    // drawn.
    QCoro::Task<void> loading = m_state->loadPage();
}

void ItemDetail::build()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::canvas);
    setPalette(pal);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    outer->addWidget(m_scroll);

    // The pane paints the page's colour itself: a scroll then copies what is already drawn and
    // paints only the strip coming into view, which a see-through pane does not allow.
    auto *pane = new QWidget;
    pane->setAutoFillBackground(true);
    pane->setPalette(pal);
    m_pane = pane;
    auto *paneLayout = new QHBoxLayout(pane);
    // The 48 at the trailing side are the gutter in which placeOverlays() puts the rail.
    paneLayout->setContentsMargins(0, 0, 48, 0);
    auto *column = new QWidget(pane);
    column->setStyleSheet(QStringLiteral("background: transparent;"));
    column->setMaximumWidth(kReaderColumnMaxWidth);
    paneLayout->addStretch(1);
    // With 100 parts against 1 on either side the column takes nearly all the width until it
    // reaches its maximum of 880. Beyond that the two stretches share what is left and keep it
    // centred.
    paneLayout->addWidget(column, 100);
    paneLayout->addStretch(1);
    auto *blocks = new QVBoxLayout(column);
    blocks->setContentsMargins(24, 52, 24, 80);
    blocks->setSpacing(18);

    const LibraryItem &item = m_state->item();
    if (m_model) {
        const QList<LibraryItem> &pinned = m_model->library().pinned();
        const bool isPinned = std::any_of(pinned.begin(), pinned.end(), [&item](const LibraryItem &row) {
            return row.userItemId == item.userItemId;
        });
        m_metaStrip = new ItemMetaStrip(m_model, item, isPinned, column);
        connect(m_metaStrip, &ItemMetaStrip::folderMenuOpenChanged, this, &ItemDetail::setFolderMenuOpen);
        connect(m_metaStrip, &ItemMetaStrip::folderAnchorChanged, this, &ItemDetail::placeOverlays);
        // One handler serves both signals, as it reads everything again from the model and needs
        // no word of what changed.
        connect(&m_model->library(), &LibraryModel::rowsChanged, this, &ItemDetail::followModel);
        connect(&m_model->navigation(), &Navigation::itemChatOpenChanged, this, &ItemDetail::followModel);
        // Whether the account has the agent decides the Create chip and the empty summary's hint.
        connect(&m_model->session(), &SessionState::accountChanged, this, &ItemDetail::renderPage);
        blocks->addWidget(m_metaStrip);
    } else {
        // Without the app model (tests of the page's parts): the kind and folder as text.
        m_meta = new QLabel(column);
        m_meta->setFont(Theme::textFont(12));
        m_meta->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
        QStringList meta{kindLabel(item)};
        if (item.folderName && !item.folderName->isEmpty())
            meta.append(*item.folderName);
        m_meta->setText(meta.join(QStringLiteral("  \u00B7  ")));
        blocks->addWidget(m_meta);
    }
    blocks->addSpacing(36);

    // A notes item gets the plain label even when there is a model. Its whole scrolled pane gives
    // way to the note canvas in renderContent().
    if (m_model && !isNotesItem(item)) {
        EditableItemTitle::Services titleServices;
        titleServices.model = m_model;
        titleServices.store = m_model->services().store;
        titleServices.api = m_model->services().api;
        titleServices.clock = m_model->services().clock;
        m_titleModel = new EditableItemTitle(item, std::move(titleServices), this);
        m_titleView = new EditableItemTitleView(m_titleModel, column);
        blocks->addWidget(m_titleView);
    } else {
        // Without the app model (tests of the page's parts) there is nothing to rename through.
        m_title = new QLabel(displayTitle(item), column);
        m_title->setWordWrap(true);
        m_title->setFont(Theme::displayFont(32, MDFontWeight::medium));
        m_title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::ink.name()));
        m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
        blocks->addWidget(m_title);
    }
    const QUrl link(item.url);
    if (item.url.startsWith(QLatin1String("http")) && link.isValid()) {
        m_sourceLink = new QLabel(column);
        m_sourceLink->setFont(Theme::displayFont(14));
        // The address goes into rich text, so it is percent-encoded and then HTML-escaped. Without
        // that, a quote or an ampersand in it could end the attribute early and break the link.
        m_sourceLink->setText(QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration: underline;\">Open source \u2197</a>")
                                  .arg(link.toString(QUrl::FullyEncoded).toHtmlEscaped(), Theme::muted.name()));
        m_sourceLink->setTextFormat(Qt::RichText);
        // With this on, QLabel would open the link itself and linkActivated would not be sent, so
        // DesktopLinks would not be asked.
        m_sourceLink->setOpenExternalLinks(false);
        connect(m_sourceLink, &QLabel::linkActivated, this, [](const QString &url) { DesktopLinks::open(QUrl(url)); });
        blocks->addWidget(m_sourceLink);
    }
    if (!isNotesItem(item))
        buildMediaHeader(column, blocks);
    m_strip = new ItemTabStrip(column);
    if (m_model)
        m_strip->setChatModel(m_model);
    connect(m_strip, &ItemTabStrip::chipClicked, this, &ItemDetail::onChip);
    connect(m_strip, &ItemTabStrip::deleteClicked, this, &ItemDetail::onDelete);
    blocks->addWidget(m_strip);

    auto *content = new QWidget(column);
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(0, 2, 0, 0);
    m_content->setSpacing(12);
    m_content->setAlignment(Qt::AlignTop);
    // The error line, the status panel and the reader live as long as the page and are shown or
    // hidden by the render methods. Editors, the source tab and the create pane are added after
    // them and deleted again.
    m_draftError = new QLabel(content);
    m_draftError->setWordWrap(true);
    m_draftError->setFont(Theme::displayFont(13));
    m_draftError->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::ink.name()));
    m_draftError->hide();
    m_content->addWidget(m_draftError);
    m_status = new ItemStatusPanel(content);
    connect(m_status, &ItemStatusPanel::startTranscriptionClicked, this, [this] { m_state->startTranscription(); });
    connect(m_status, &ItemStatusPanel::adaptClicked, this, [this] { m_state->startAdapt(); });
    connect(m_status, &ItemStatusPanel::tryAgainClicked, this, [this] { m_state->startTranscriptionRetry(); });
    m_content->addWidget(m_status);
    m_reader = new MarkdownText(content);
    m_content->addWidget(m_reader);
    blocks->addWidget(content, 1);
    blocks->addStretch(0);
    m_scroll->setWidget(pane);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ItemDetail::reportInlineVisibility);
    // The folder panel hangs under the folder button: it follows the button when the column
    // moves (a scroll, or the scroll bar coming and going re-centres it), not only when the
    // button moves inside the strip.
    if (m_metaStrip) {
        for (QWidget *w = m_metaStrip->parentWidget(); w && w != this; w = w->parentWidget())
            w->installEventFilter(this);
    }

    // The toggle rides in the scrolled pane and is put back in the corner after each scroll: a
    // widget stacked over the scroll area would make every scroll step repaint the whole page.
    m_cornerToggle = new ItemCornerToggle(pane);
    // The pane is watched on a page without a strip too, since the toggle has to follow it there.
    // Where the loop above has already installed the filter, Qt does not call it twice.
    pane->installEventFilter(this);
    m_cornerToggle->setToolTip(QStringLiteral("Export and share"));
    connect(m_cornerToggle, &QAbstractButton::clicked, this, [this] { setCornerOpen(m_cornerPanel == nullptr); });
    if (m_model && m_model->navigation().itemChatOpen())
        m_cornerToggle->hide();

    // The rail and the focus handler below are given the same bus, and renderContent() gives the
    // editor the one from the services.
    NotificationBus *bus = m_state->services().bus ? m_state->services().bus : &NotificationBus::shared();
    m_rail = new EditorRail(EditorRail::formattingGroups(), this, bus);
    m_rail->hide();
    connect(bus, &NotificationBus::posted, this, [this](const QString &name, const QVariantMap &info) {
        if (name != QLatin1String(kEditorFocusNotification))
            return;
        // Anything but a true bool counts as the focus having gone, so a post without an object
        // hides the rail.
        const QVariant object = info.value(QStringLiteral("object"));
        setEditorFocused(object.typeId() == QMetaType::Bool && object.toBool());
    });

    if (isNotesItem(item)) {
        // A notes item shows its body in place of the tabs.
        m_strip->hide();
    }
}

// Tries three headers in turn: a player from the installed port, a poster for an item with a media
// kind, and a card for a thumbnail address that parses. The first that fits is used. When none
// does, m_media stays null and the page has no header.
void ItemDetail::buildMediaHeader(QWidget *column, QVBoxLayout *blocks)
{
    const LibraryItem &item = m_state->item();
    if (MediaPlayerPort *port = MediaPlayerPort::installed()) {
        if (QWidget *player = port->makeInlinePlayer(item, column)) {
            m_media = player;
            // The destructor, hideEvent() and reportInlineVisibility() turn to the port only when
            // this is set, so a poster or a thumbnail card is not reported as a player.
            m_mediaFromPlayer = true;
            // Not every player view offers the signal; those that do not never fail to load.
            if (player->metaObject()->indexOfSignal("loadFailed()") >= 0)
                connect(player, SIGNAL(loadFailed()), this, SLOT(showMediaFailed()));
            blocks->addWidget(player);
            return;
        }
    }
    if (item.mediaKind) {
        // No player installed (tests of lower areas): the poster holds its place.
        m_media = new ItemMediaPoster(item.mediaKind == QStringLiteral("audio"), column);
        blocks->addWidget(m_media);
        return;
    }
    if (item.thumbnailUrl && ItemThumbnailCard::parsesAsUrl(*item.thumbnailUrl)) {
        // Null is passed on when there is no model or no client.
        QNetworkAccessManager *network = m_model && m_model->services().api ? m_model->services().api->networkAccessManager() : nullptr;
        m_media = new ItemThumbnailCard(item, column, network);
        blocks->addWidget(m_media);
    }
}

void ItemDetail::showMediaFailed()
{
    // The label doubles as the sign that the failure has been shown, so a second loadFailed adds
    // nothing.
    if (!m_media || m_mediaFailed)
        return;
    // buildMediaHeader() adds the player to the column's box layout, and that is what makes the
    // cast hold.
    auto *layout = static_cast<QVBoxLayout *>(m_media->parentWidget()->layout());
    m_mediaFailed = new QLabel(QStringLiteral("Couldn't load this media."), m_media->parentWidget());
    m_mediaFailed->setObjectName(QStringLiteral("mediaLoadFailed"));
    m_mediaFailed->setFont(Theme::displayFont(12));
    m_mediaFailed->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    // Put in at the player's own index, with the player hidden after it, so the message stands
    // just where the media stood.
    layout->insertWidget(layout->indexOf(m_media), m_mediaFailed);
    m_media->hide();
}

// Tells the port whether the inline player can be seen. Runs at the first and later showings and
// whenever the scroll value changes.
void ItemDetail::reportInlineVisibility()
{
    if (!m_mediaFromPlayer || !m_media || !isVisible())
        return;
    MediaPlayerPort *port = MediaPlayerPort::installed();
    if (!port)
        return;
    // The player counts as on screen while its bottom edge is more than 50 points below the
    // top of the visible area.
    const int bottom = m_media->mapTo(m_scroll->viewport(), QPoint(0, m_media->height())).y();
    // A player 400 high whose top has been scrolled to -340 has its bottom at 60 and counts as
    // visible; at -360 the bottom is at 40 and it does not.
    port->setInlineVisible(m_state->item().userItemId, bottom > 50);
}

// Names what the content area should hold. renderContent() keeps the present view for as long as
// this string stays the same, so the key is made of ids and stages and leaves the text out: a key
// that changed with the text would replace the editor under the user's hands.
QString ItemDetail::contentKey() const
{
    const ItemPageState &s = *m_state;
    if (isNotesItem(s.item()))
        return QStringLiteral("notes:") + (s.loadingNote ? QStringLiteral("loading") : QStringLiteral("ready"));
    switch (s.tab.kind) {
    case ItemTab::Kind::summary:
        // A finished summary wins over a stream that is still kept. When it arrives, the key goes
        // from summary-streaming to one with the output's id, and that change brings in the editor
        // in place of the reader.
        if (s.summaryOutput)
            return QStringLiteral("summary:") + s.summaryOutput->id;
        if (s.summaryStream && !s.summaryStream->isEmpty())
            return QStringLiteral("summary-streaming");
        return QStringLiteral("summary-status");
    case ItemTab::Kind::note:
        return QStringLiteral("note:") + s.tab.noteId;
    case ItemTab::Kind::draftNote:
        // Two drafts in a row share the same tab kind. The generation tells them apart, so a new
        // draft gets a new editor.
        return QStringLiteral("draft:%1").arg(s.draftGeneration);
    case ItemTab::Kind::createDoc:
        return QStringLiteral("create");
    case ItemTab::Kind::source:
        return QStringLiteral("source");
    }
    return {};
}

// Takes down the view that fills the content area. The editor is dismantled before it is hidden,
// so that its final flush runs now and goes to the document it was opened for. Each member is
// cleared, so a second call finds nothing to do.
void ItemDetail::dropEditor()
{
    if (m_editor) {
        m_editor->dismantle();
        m_editor->hide();
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    if (m_sourceTab) {
        m_sourceTab->hide();
        m_sourceTab->deleteLater();
        m_sourceTab = nullptr;
    }
    if (m_createPane) {
        m_createPane->hide();
        m_createPane->deleteLater();
        m_createPane = nullptr;
        // Leaving the tab starts the pane afresh next time; a document still streaming in is
        // still opened when it is done.
        if (m_createModel) {
            m_createModel->retire();
            // Only the pointer is dropped. The model is a child of the page state and not of the
            // view deleted above.
            m_createModel = nullptr;
        }
    }
}

void ItemDetail::renderPage()
{
    if (m_finished)
        return;
    if (!isNotesItem(m_state->item()))
        m_strip->setChips(itemTabChips(*m_state, botAvailable()));
    m_draftError->setVisible(m_state->draftError.has_value() && m_state->tab.kind == ItemTab::Kind::draftNote);
    m_draftError->setText(m_state->draftError.value_or(QString()));
    // The prompt clears the request itself, so it opens once for each time the state asks.
    if (m_state->transcriptDialog)
        showTranscriptPrompt();
    renderContent();
}

void ItemDetail::renderContent()
{
    if (m_finished)
        return;
    ItemPageState &s = *m_state;
    const QString key = contentKey();
    // With the same key an open editor is left as it is, along with its cursor and unsaved text.
    // With a new one the old view goes first, so two are not in the layout together.
    const bool keyChanged = key != m_contentKey;
    if (keyChanged) {
        dropEditor();
        m_contentKey = key;
    }
    // Both are hidden at the start, and the branch that needs one shows it again. A branch that
    // returns early on an unchanged key leaves them hidden beneath its editor.
    m_status->hide();
    m_reader->hide();
    const auto editorFor = [this](const QString &initial, std::optional<QString> docId,
                                  std::function<void(const QString &)> onSave, std::function<void(const QString &, bool)> onFlush,
                                  std::function<void(const QString &)> onLocal, bool focus) {
        DocumentEditor::Inputs inputs;
        inputs.initial = initial;
        inputs.autoFocus = focus;
        // The column's maximum of 880 less its margins of 24 on each side gives 832.
        inputs.maxContentWidth = 832;
        inputs.docId = std::move(docId);
        inputs.onSave = std::move(onSave);
        inputs.onFlush = std::move(onFlush);
        inputs.onLocalChange = std::move(onLocal);
        inputs.callbackContext = m_state.get();
        DocumentEditor::Services editorServices;
        // The bus alone is set; InlineEditor fills in the store, the images and the uploader that
        // are left empty.
        editorServices.bus = m_state->services().bus;
        m_editor = new InlineEditor(std::move(inputs), m_content->parentWidget(), std::move(editorServices));
        m_content->addWidget(m_editor);
    };
    // The callbacks hold the page state, not the widget: a save after the page went away still
    // lands in the state of the item it belongs to.
    std::shared_ptr<ItemPageState> state = m_state;
    if (isNotesItem(s.item()) && m_model) {
        // A notes item's column is the note canvas, in place of the reader.
        auto *canvas = findChild<NoteCanvas *>(QString(), Qt::FindDirectChildrenOnly);
        if (!canvas) {
            canvas = new NoteCanvas(s.item(), NoteCanvasServices::fromModel(m_model), this);
            m_scroll->hide();
            // The canvas takes the scroll area's place in the page's own layout, so the margin
            // that placeItemChat() sets for a docked chat narrows it as well.
            layout()->addWidget(canvas);
            canvas->lower();
            // The scrolled pane it rode in is gone from view: the toggle sits on the page itself.
            const bool toggleShown = !m_cornerToggle->isHidden();
            // setParent() hides a widget, so its state is read beforehand and put back afterwards.
            // isHidden() is asked because it is about the toggle itself, whereas isVisible() is
            // also false while the page has not been shown.
            m_cornerToggle->setParent(this);
            m_cornerToggle->setVisible(toggleShown);
            placeOverlays();
        }
        // Passed on at each render and not just when the canvas is made, as the body can arrive
        // after the first one.
        canvas->setBody(s.noteMarkdown, s.loadingNote);
        return;
    }
    if (isNotesItem(s.item())) {
        if (s.loadingNote) {
            m_status->setStatus({ItemSummaryStatus::Kind::loading, {}, false, false, false, false});
            m_status->show();
        } else if (keyChanged) {
            // Filled when the key turns from loading to ready. Later renders only show the reader
            // again, since it was hidden above.
            m_reader->setContent(s.noteMarkdown.value_or(QString()), 16, false);
            m_reader->show();
        } else {
            m_reader->show();
        }
        return;
    }
    switch (s.tab.kind) {
    case ItemTab::Kind::summary: {
        if (s.summaryOutput) {
            if (keyChanged) {
                const QString outputId = s.summaryOutput->id;
                editorFor(summaryDocumentMarkdown(s.item(), s.summaryOutput), outputId,
                          [state, outputId](const QString &md) { state->saveDocumentEdit(outputId, md, false, false); },
                          [state, outputId](const QString &md, bool changed) {
                              // The final flush also comes when nothing was typed, and then there
                              // is nothing to save.
                              if (changed)
                                  state->saveDocumentEdit(outputId, md, true, true);
                          },
                          {}, false);
            }
            return;
        }
        // Without an output the key does not guard the drawing: a stream grows under one and the
        // same key, so the reader is filled again at each call.
        const ItemSummaryStatus status = itemSummaryStatus(s, botAvailable());
        if (status.kind == ItemSummaryStatus::Kind::liveSummary) {
            // Relies on itemSummaryStatus() giving liveSummary only while the stream is set.
            m_reader->setContent(*s.summaryStream, 16, false);
            m_reader->show();
        } else if (status.kind == ItemSummaryStatus::Kind::pendingSummary) {
            m_reader->setContent(summaryDocumentMarkdown(s.item(), std::nullopt), 16, false);
            m_reader->show();
        } else {
            m_status->setStatus(status);
            m_status->show();
        }
        return;
    }
    case ItemTab::Kind::note: {
        if (!keyChanged)
            return;
        const QString noteId = s.tab.noteId;
        std::optional<ItemNote> note;
        for (const ItemNote &doc : s.childNotes)
            if (doc.id == noteId)
                note = doc;
        if (!note) {
            m_status->setStatus({ItemSummaryStatus::Kind::line, QStringLiteral("Couldn't load this note."), false, false, false, false});
            m_status->show();
            // An empty key differs from what contentKey() gives for this tab, so the next render
            // looks for the note again and can open it once the documents have loaded.
            m_contentKey.clear();
            return;
        }
        editorFor(note->contentMd.value_or(QString()), noteId,
                  [state, noteId](const QString &md) { state->saveDocumentEdit(noteId, md, false, false); },
                  [state, noteId](const QString &md, bool changed) {
                      if (changed)
                          state->saveDocumentEdit(noteId, md, true, false);
                  },
                  {}, false);
        return;
    }
    case ItemTab::Kind::draftNote: {
        if (!keyChanged)
            return;
        // A draft has no document id yet, hence the nullopt. Its local changes also go to
        // keepDraftText(), apart from the saves. The focus is asked for only when the seed is
        // empty: a draft that already holds text opens without taking the cursor.
        editorFor(s.draftSeed, std::nullopt,
                  [state](const QString &md) {
                      if (state->services().touchItemActivity)
                          state->services().touchItemActivity(state->item().userItemId);
                      QCoro::Task<void> saving = state->saveDraftNote(md, false);
                  },
                  [state](const QString &md, bool changed) {
                      if (changed) {
                          QCoro::Task<void> saving = state->saveDraftNote(md, true);
                      }
                  },
                  [state](const QString &md) { state->keepDraftText(md); }, s.draftSeed.isEmpty());
        return;
    }
    case ItemTab::Kind::createDoc: {
        if (!keyChanged)
            return;
        // Held weakly, because the model is a child of this very state. A shared pointer kept in
        // its callback would make the state hold itself alive.
        std::weak_ptr<ItemPageState> weak = m_state;
        APIClient *api = m_model ? m_model->services().api : nullptr;
        // Parented to the page's state, which outlives the page while its tasks run.
        m_createModel = new CreatePaneModel(m_state->item().userItemId, [weak](const QString &outputId) {
            if (auto page = weak.lock())
                page->openCreatedDocument(outputId);
        }, api, m_state.get());
        m_createPane = new CreatePaneView(m_createModel, m_content->parentWidget());
        m_content->addWidget(m_createPane);
        return;
    }
    case ItemTab::Kind::source:
        if (!keyChanged)
            return;
        m_sourceTab = new SourceTab(m_state, m_content->parentWidget());
        m_content->addWidget(m_sourceTab);
        return;
    }
}

void ItemDetail::onChip(const ItemTabChip &chip)
{
    switch (chip.action) {
    case ItemTabChip::Action::newDraft:
        m_state->newDraft();
        return;
    case ItemTabChip::Action::adapt:
        m_state->requestAdapt();
        return;
    case ItemTabChip::Action::create:
        if (m_state->needsTranscript()) {
            // The request is written straight into the state, which sends no signal for a plain
            // field, so renderPage() is called by hand to show the prompt and clear it.
            m_state->transcriptDialog = TranscriptDialog::create;
            renderPage();
        } else {
            m_state->setTab(ItemTab::createDoc());
        }
        return;
    case ItemTabChip::Action::open:
        m_state->setTab(chip.target);
        return;
    }
}

void ItemDetail::onDelete(const QString &documentId)
{
    // A document that has left the list in the meantime gives no target. The question is then the
    // one for a note, and no summary is fetched afterwards.
    std::optional<ItemNote> target;
    for (const ItemNote &doc : m_state->documents())
        if (doc.id == documentId)
            target = doc;
    const bool summary = target && target->kind == QStringLiteral("summary");
    const QString title = deleteConfirmationTitle(target ? target->kind : std::nullopt);
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Cancel, this);
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    std::shared_ptr<ItemPageState> state = m_state;
    APIClient *api = m_model ? m_model->services().api : nullptr;
    // The deletion is given the state itself and not the page, so it can finish after the page has
    // been left. Cancel does nothing, and neither does Delete on a page that has no client.
    connect(box, &QMessageBox::buttonClicked, this, [state, remove, documentId, api, summary](QAbstractButton *clicked) {
        if (clicked != static_cast<QAbstractButton *>(remove) || !api)
            return;
        QCoro::Task<void> removing = deleteDocument(state, api, documentId, summary);
    });
    // open() returns at once and the answer comes through the signal above; the box deletes itself
    // when it closes.
    box->open();
}

QString ItemDetail::deleteConfirmationTitle(const std::optional<QString> &kind)
{
    // A missing kind is unequal to any string and so asks about a note.
    return kind == QStringLiteral("summary") ? QStringLiteral("Delete this adaptive summary?") : QStringLiteral("Delete this note?");
}

// The state and the id are taken by value, as a coroutine keeps its own copies of such parameters.
// References could be dangling after the first co_await, when the caller has long returned.
QCoro::Task<void> ItemDetail::deleteDocument(std::shared_ptr<ItemPageState> page, APIClient *api, QString documentId, bool summary)
{
    try {
        QCoro::Task<void> deleting = api->deleteItemOutput(page->item().userItemId, documentId);
        co_await std::move(deleting);
    } catch (...) {
        // Not reported: the documents reload below, so one the service kept comes back.
    }
    // If the deleted document's own tab is open, the page goes back to the summary. This happens
    // whether or not the request succeeded.
    if (page->tab == ItemTab::note(documentId))
        page->setTab(ItemTab::summary());
    // The item is fetched again for a summary only, because the summary tab can also be drawn from
    // the item's own data when there is no output.
    if (summary) {
        try {
            QCoro::Task<LibraryItem> fetching = api->fetchItem(page->item().userItemId);
            LibraryItem fresh = co_await std::move(fetching);
            if (page->services().replaceItem)
                page->services().replaceItem(fresh);
        } catch (...) {
            // The model's item stays as it was.
        }
    }
    co_await page->loadOutputs();
    // Sent after the reload, so a listener finds the documents as they now are.
    Q_EMIT page->deletionFinished(documentId);
}

// Tries the cases in order: still to be started, under way, and everything else. A missing or
// unfamiliar status matches none of the three words and ends at the last sentence, unless the
// state itself says that it is transcribing.
QString ItemDetail::transcriptDialogMessage(const ItemPageState &state)
{
    if (transcriptionAwaitsStart(state.item(), state.source))
        return QStringLiteral("Start its transcription on the item page first, then try again.");
    const std::optional<QString> &status = state.item().transcriptionStatus;
    if (state.transcribing || status == QStringLiteral("pending") || status == QStringLiteral("processing")
        || status == QStringLiteral("running"))
        return QStringLiteral("It's being transcribed now. Try again when the transcript is ready.");
    return QStringLiteral("Its transcription didn't finish.");
}

void ItemDetail::showTranscriptPrompt()
{
    // Read unchecked, so this may be called only while a request is set, as renderPage() makes
    // sure.
    const TranscriptDialog which = *m_state->transcriptDialog;
    const QString message = transcriptDialogMessage(*m_state);
    // Cleared before the box opens. renderPage() runs at each change of the state, and a request
    // left standing would put another box on top of the first.
    m_state->transcriptDialog.reset();
    const QString text = which == TranscriptDialog::adapt ? QStringLiteral("This item needs to be transcribed to adapt it.")
                                                          : QStringLiteral("This item needs to be transcribed to create from it.");
    auto *box = new QMessageBox(QMessageBox::Information, text, text, QMessageBox::Ok, this);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace quillary
