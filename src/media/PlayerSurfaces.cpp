/*
 * Decides which floating surface is visible over the library page and where it sits. Changes in
 * either player, the selection or the item chat lead to refresh(), which evaluates the show rules,
 * updates the docked flags, syncs the hosted views, sets visibility and ends in place(). Resizes
 * and pane moves go straight to place() through the event filter, since they alter only geometry.
 * Both cards share m_offset, the drag distance from the resting corner, so moving one also moves
 * the other. Close and tap actions act on the players.
 */
#include "PlayerSurfaces.h"

#include "media/PlayerHost.h"
#include "media/AudioDock.h"
#include "media/FloatingCard.h"
#include "media/Playback.h"
#include "media/YouTubeController.h"

#include "app/model/AppModel.h"
#include "app/ui/FloatingPlayerRules.h"

#include <QEvent>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Copies the player's state into a plain value, so the show rule receives all its inputs at once
// and needs no access to the player.
LibraryPlaybackState playbackState(const Playback &playback)
{
    return {.hasPlayer = playback.player() != nullptr,
            .mediaKind = playback.mediaKind(),
            .itemId = playback.itemId(),
            .inlineVisible = playback.inlineVisible(),
            .miniDismissed = playback.miniDismissed()};
}

LibraryEmbeddedVideoState embeddedState(const YouTubeController &youtube)
{
    return {.activeVideoId = youtube.activeVideoId(),
            .activeItemId = youtube.activeItemId(),
            .hasStarted = youtube.hasStarted(),
            .inlineVisible = youtube.inlineVisible(),
            .miniDismissed = youtube.miniDismissed()};
}

// The layout is made even when inner is null: the YouTube card starts empty, and syncYouTubeCard()
// adds its host to the content's layout later.
QWidget *blackFrame(QWidget *inner)
{
    auto *frame = new QWidget;
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(QStringLiteral("background: black;"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    if (inner) {
        layout->addWidget(inner);
    }
    return frame;
}

} // namespace

PlayerSurfaces::PlayerSurfaces(QWidget *frame, Playback *playback, YouTubeController *youtube, Inputs inputs)
    : QObject(frame)
    , m_frame(frame)
    , m_playback(playback)
    , m_youtube(youtube)
    , m_inputs(std::move(inputs))
{
    const QSize cardSize(kCardWidth, kCardHeight);
    m_videoHost = new PlayerHost(playback, PlayerHost::Role::card);
    m_videoCard = new FloatingCard(blackFrame(m_videoHost), cardSize, frame);
    m_videoCard->setObjectName(QStringLiteral("VideoMini"));
    m_youTubeCard = new FloatingCard(blackFrame(nullptr), cardSize, frame);
    m_youTubeCard->setObjectName(QStringLiteral("YouTubeMini"));
    m_dock = new AudioDock(playback, frame);
    // Both cards read and write the same offset through these callbacks, so whichever is dragged,
    // place() puts the two at the same point.
    for (FloatingCard *card : {m_videoCard, m_youTubeCard}) {
        card->currentOffset = [this] { return m_offset; };
        card->onDragOffset = [this](QSizeF base, QSizeF translation) { applyOffset(base, translation); };
        card->hide();
    }
    m_videoCard->onClose = [this] { closeMini(); };
    m_videoCard->onTap = [this] { tapVideoCard(); };
    m_youTubeCard->onClose = [this] { closeYouTubeMini(); };
    m_youTubeCard->onTap = [this] { tapYouTubeCard(); };
    m_dock->onClose = [this] { closeMini(); };
    m_dock->openItem = m_inputs.openItem;
    m_dock->hide();
    frame->installEventFilter(this);
    connect(playback, &Playback::changed, this, &PlayerSurfaces::refresh);
    connect(youtube, &YouTubeController::changed, this, &PlayerSurfaces::refresh);
    // The video host, both cards and the dock must exist by now, because refresh() and place() use
    // them without null checks.
    refresh();
}

PlayerSurfaces::~PlayerSurfaces() = default;

PlayerSurfaces *PlayerSurfaces::attachToLibrary(QWidget *frame, AppModel *model, std::function<QWidget *()> pane)
{
    // The callbacks hold the model weakly: once it is gone they report no selection and a closed
    // chat, and opening an item does nothing. The surfaces object itself is a child of the frame
    // and is deleted with it.
    const QPointer<AppModel> watched(model);
    auto *surfaces = new PlayerSurfaces(frame, &Playback::shared(), &YouTubeController::shared(),
                                        {.selectedId = [watched] { return watched ? watched->library().selectedId() : std::nullopt; },
                                         .itemChatOpen = [watched] { return watched && watched->navigation().itemChatOpen(); },
                                         .openItem = [watched](const QString &id) {
                                             if (watched) {
                                                 watched->library().selectItem(id);
                                             }
                                         },
                                         .pane = std::move(pane)});
    connect(&model->library(), &LibraryModel::selectionChanged, surfaces, &PlayerSurfaces::refresh);
    connect(&model->navigation(), &Navigation::itemChatOpenChanged, surfaces, &PlayerSurfaces::refresh);
    return surfaces;
}

// Two empty values compare equal, so a player without an item counts as matching when nothing is
// selected.
bool PlayerSurfaces::sameItem(const std::optional<QString> &itemId) const
{
    return (m_inputs.selectedId ? m_inputs.selectedId() : std::nullopt) == itemId;
}

bool PlayerSurfaces::videoCardShown() const
{
    return m_playback && libraryShowsVideoMini(playbackState(*m_playback), m_inputs.selectedId());
}

bool PlayerSurfaces::audioDockShown() const
{
    return m_playback && libraryShowsAudioDock(playbackState(*m_playback), m_inputs.selectedId());
}

bool PlayerSurfaces::youTubeCardShown() const
{
    return m_youtube && libraryShowsEmbeddedVideoMini(embeddedState(*m_youtube), m_inputs.selectedId());
}

QRect PlayerSurfaces::paneRect() const
{
    if (!m_frame) {
        return {};
    }
    QWidget *pane = m_inputs.pane ? m_inputs.pane() : nullptr;
    // mapTo() needs the frame to be an ancestor of the pane, so a pane that is absent or not yet
    // placed inside the frame falls back to the whole frame.
    if (!pane || !m_frame->isAncestorOf(pane)) {
        return m_frame->rect();
    }
    return QRect(pane->mapTo(m_frame, QPoint(0, 0)), pane->size());
}

QRectF PlayerSurfaces::cardBounds() const
{
    const QRectF pane = paneRect();
    return libraryCardBounds(pane, m_inputs.itemChatOpen && m_inputs.itemChatOpen());
}

void PlayerSurfaces::refresh()
{
    // A changed signal raised by the setDocked() calls below would lead back here; m_refreshing
    // drops that nested call, and the outer one finishes the update.
    if (!m_frame || !m_playback || !m_youtube || m_refreshing) {
        return;
    }
    const QScopedValueRollback<bool> guard(m_refreshing, true);
    const bool video = videoCardShown();
    const bool embedded = youTubeCardShown();
    // Each player's docked flag follows its card when the card's condition changes (and once
    // when the frame is first shown), so the shell's own reset of the flag is not undone.
    if (m_videoCondition != video) {
        m_videoCondition = video;
        m_playback->setDocked(video);
    }
    if (m_embeddedCondition != embedded) {
        m_embeddedCondition = embedded;
        m_youtube->setDocked(embedded);
    }
    // This must follow setDocked(), because the host's active() reads the docked flag. The host
    // also listens to Playback::changed itself and, connected earlier, may already have synced
    // against the old flag.
    m_videoHost->sync();
    syncYouTubeCard();
    m_videoCard->setVisible(video);
    m_youTubeCard->setVisible(embedded);
    m_dock->setVisible(audioDockShown());
    place();
}

// Keeps at most one YouTube host, made for a single video id. A different id replaces the host, no
// id removes it, and the same id keeps it and only brings its active state in line with the docked
// flag.
void PlayerSurfaces::syncYouTubeCard()
{
    const std::optional<QString> videoId = m_youtube->activeVideoId();
    if (m_youTubeHost && (!videoId || *videoId != m_youTubeHostVideo)) {
        // deleteLater() leaves the old host alive until control returns to the event loop, so it
        // is deactivated first and does not stay active beside its replacement.
        m_youTubeHost->setActive(false);
        m_youTubeHost->deleteLater();
        m_youTubeHost = nullptr;
    }
    if (!videoId) {
        return;
    }
    if (!m_youTubeHost) {
        m_youTubeHostVideo = *videoId;
        m_youTubeHost = new YouTubeHost(*videoId, m_youtube->activeItemId().value_or(QString()), m_youtube);
        m_youTubeCard->content()->layout()->addWidget(m_youTubeHost);
    }
    if (m_youTubeHost->active() != m_youtube->docked()) {
        m_youTubeHost->setActive(m_youtube->docked());
    }
}

// The sum of base and translation is the whole distance from the resting corner, not a step added
// to m_offset. The visible card's frame is passed with the offset it was placed at, so both must
// be read before m_offset is replaced.
void PlayerSurfaces::applyOffset(QSizeF base, QSizeF translation)
{
    const QRectF frame = m_videoCard->isVisible() ? m_videoCard->cardFrame() : m_youTubeCard->cardFrame();
    m_offset = FloatingCard::clampedOffset(base + translation, frame, m_offset, cardBounds());
    place();
}

void PlayerSurfaces::place()
{
    if (!m_frame) {
        return;
    }
    // The pane moves and resizes with the list beside it, and is a new widget for each item.
    QWidget *paneWidget = m_inputs.pane ? m_inputs.pane() : nullptr;
    // Moves the event filter to the new pane, so a replaced pane no longer triggers placement.
    // m_watchedPane is a QPointer and turns null by itself if the old pane was deleted.
    if (paneWidget != m_watchedPane) {
        if (m_watchedPane) {
            m_watchedPane->removeEventFilter(this);
        }
        m_watchedPane = paneWidget;
        if (paneWidget) {
            paneWidget->installEventFilter(this);
        }
    }
    const QRect pane = paneRect();
    // QRect::right() and bottom() lie one pixel inside the edge, hence the + 1. For a pane at 0,0
    // of 1000 by 700, the card rests at x = 999 + 1 - 24 - 300 = 676 and y = 699 + 1 - 24 - 168 =
    // 508.
    const QPointF resting(pane.right() + 1 - kCardPadding - kCardWidth, pane.bottom() + 1 - kCardPadding - kCardHeight);
    const QPointF at = resting + QPointF(m_offset.width(), m_offset.height());
    m_videoCard->placeCard(at);
    m_youTubeCard->placeCard(at);
    m_videoCard->raise();
    m_youTubeCard->raise();

    const bool chatOpen = m_inputs.itemChatOpen && m_inputs.itemChatOpen();
    const int trailing = chatOpen ? int(kLibraryItemChatWidth) : 0;
    // Resized before its height is read below, since the dock's content can change its size.
    m_dock->adjustSize();
    const int width = m_dock->sizeHint().width();
    const int room = pane.width() - trailing;
    // Centres the dock in the width left of the chat column: with the chat closed, a pane at x
    // 200, 1000 wide, puts a 400 wide dock at 200 + (1000 - 400) / 2 = 500. Adding the shadow
    // margin lowers the widget by that amount within the bottom padding.
    m_dock->setGeometry(pane.left() + (room - width) / 2,
                        pane.bottom() + 1 + FloatingCard::kShadowMargin - kDockBottomPadding - m_dock->height(), width,
                        m_dock->height());
    m_dock->raise();
}

bool PlayerSurfaces::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_frame && event->type() == QEvent::Resize)
        || (watched == m_watchedPane && (event->type() == QEvent::Resize || event->type() == QEvent::Move))) {
        place();
    }
    // The event is only observed; passing it on lets the frame or pane still handle it.
    return QObject::eventFilter(watched, event);
}

// Serves both the video card and the audio dock. While the playing item is the selected one,
// closing only marks the mini player dismissed; for another item it stops playback altogether.
void PlayerSurfaces::closeMini()
{
    if (!m_playback) {
        return;
    }
    if (sameItem(m_playback->itemId())) {
        m_playback->setMiniDismissed(true);
    } else {
        m_playback->stop();
    }
}

void PlayerSurfaces::closeYouTubeMini()
{
    if (!m_youtube) {
        return;
    }
    // Unlike closeMini(), the dismissal is recorded in either case, and a video of another item is
    // paused rather than stopped.
    m_youtube->setMiniDismissed(true);
    if (!sameItem(m_youtube->activeItemId())) {
        m_youtube->pause();
    }
}

void PlayerSurfaces::tapVideoCard()
{
    if (m_playback) {
        m_playback->togglePlayback();
    }
}

void PlayerSurfaces::tapYouTubeCard()
{
    if (m_youtube) {
        m_youtube->togglePlayback();
    }
}

} // namespace quillary
