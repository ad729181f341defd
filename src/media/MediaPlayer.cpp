/*
 * Plays one library item inside a page, with the loading, failed and ready looks sharing one
 * layout. The first show event starts the runLoad coroutine, which waits for Playback and hands
 * the result to takePlayer; that step swaps the indicator for a failure label, a video surface or
 * an audio bar. Once a video surface exists, each resize of the widget recomputes its height, and
 * an event filter on the surface re-cuts its rounded mask. The shared player is borrowed, so it is
 * held through QPointer and not deleted here.
 */
#include "media/MediaPlayer.h"

#include "app/ui/Theme.h"
#include "media/PlayerHost.h"
#include "media/AudioBar.h"
#include "media/Playback.h"
#include "media/YouTubeController.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillary {

namespace {

constexpr int kMediaIndicatorSide = 16;
constexpr qreal kMediaVideoRadius = 12;

// A small, still activity ring shown while the load runs.
class MediaLoadingIndicator : public QWidget {
public:
    explicit MediaLoadingIndicator(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("mediaLoading"));
        setFixedSize(kMediaIndicatorSide, kMediaIndicatorSide);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 2 px pen is centred on the outline and so paints 1 px beyond it. With the 16 px side
        // the ring spans 1.5 to 14.5 and its stroke 0.5 to 15.5, which stays inside the widget.
        const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        painter.setPen(QPen(Theme::lineStrong, 2));
        painter.drawEllipse(ring);
        painter.setPen(QPen(Theme::muted, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree from three o'clock, with positive values
        // running counter-clockwise. This one starts at twelve o'clock and sweeps 110 degrees
        // clockwise.
        painter.drawArc(ring, 90 * 16, -110 * 16);
    }
};

} // namespace

MediaPlayer::MediaPlayer(LibraryItem item, Playback *playback, YouTubeController *youtube, QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_playback(playback)
    , m_youtube(youtube)
{
    setObjectName(QStringLiteral("MediaPlayer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_indicator = new MediaLoadingIndicator(this);
    layout->addWidget(m_indicator, 0, Qt::AlignLeft | Qt::AlignVCenter);
}

MediaPlayer::~MediaPlayer()
{
    // A player that still plays keeps playing after the page is left; an idle one goes.
    if (m_playback) {
        // Playback compares this id with the item it holds, so a page closing late does not stop
        // an item that was loaded after its own.
        m_playback->releaseIfIdle(m_item.userItemId);
    }
    if (m_youtube) {
        m_youtube->releaseIfIdle(m_item.userItemId);
    }
}

MediaPlayer::State MediaPlayer::state() const
{
    if (m_player) {
        return State::ready;
    }
    return m_failed ? State::failed : State::loading;
}

bool MediaPlayer::isVideoShown() const
{
    return m_videoSurface != nullptr;
}

bool MediaPlayer::hasHeightForWidth() const
{
    return isVideoShown();
}

int MediaPlayer::heightForWidth(int width) const
{
    // Integer arithmetic drops the fraction: a width of 640 gives 360, and 500 gives 281.
    return isVideoShown() ? width * 9 / 16 : QWidget::heightForWidth(width);
}

QSize MediaPlayer::sizeHint() const
{
    if (isVideoShown()) {
        return QSize(640, 360);
    }
    return QWidget::sizeHint();
}

void MediaPlayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the widget is hidden and shown, so the flag keeps it to one
    // load. It is not reset after a failure, so this widget does not try a second time.
    if (m_loadStarted || m_player) {
        return;
    }
    m_loadStarted = true;
    runLoad(this, m_playback, m_item);
}

// Static, with guarded pointers and its own copy of the item, because the coroutine can outlive
// the widget that started it. Nothing may be reached through self after the wait until it has been
// tested.
QCoro::Task<void> MediaPlayer::runLoad(QPointer<MediaPlayer> self, QPointer<Playback> playback, LibraryItem item)
{
    AudioVideoPlayer *player = nullptr;
    if (playback) {
        QCoro::Task<AudioVideoPlayer *> loading = playback->load(std::move(item));
        player = co_await std::move(loading);
    }
    // The page may have gone while the load ran.
    if (self) {
        self->takePlayer(player);
    }
}

void MediaPlayer::takePlayer(AudioVideoPlayer *player)
{
    // Deleting the widget also takes it out of the layout, so whatever is added next gets its
    // place.
    delete m_indicator;
    m_indicator = nullptr;
    if (!player) {
        m_failed = true;
        m_failure = new QLabel(QStringLiteral("Couldn't load this media."), this);
        m_failure->setObjectName(QStringLiteral("mediaFailure"));
        m_failure->setFont(Theme::displayFont(12));
        QPalette palette = m_failure->palette();
        palette.setColor(QPalette::WindowText, Theme::muted);
        m_failure->setPalette(palette);
        layout()->addWidget(m_failure);
        Q_EMIT loadFailed();
        return;
    }
    m_player = player;
    if (m_item.mediaKind == QLatin1String("video")) {
        // The one player view moves in here while the player is not docked elsewhere; until
        // then the surface stays black.
        m_videoSurface = new PlayerHost(m_playback, PlayerHost::Role::inlinePlayer, this);
        m_videoSurface->setObjectName(QStringLiteral("mediaVideoSurface"));
        m_videoSurface->installEventFilter(this);
        layout()->addWidget(m_videoSurface);
        // The page's scrolled column does not ask for a height for its width, so the surface
        // keeps its 16:9 by fixing its own height whenever its width changes.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The widget may already have its final width, in which case no resize event would follow
        // to set the height.
        fitVideoHeight();
    } else {
        m_audioBar = new AudioBar(player, this);
        layout()->addWidget(m_audioBar);
    }
    updateGeometry();
}

void MediaPlayer::fitVideoHeight()
{
    // Fixing the height from inside resizeEvent causes another resize, but the width is unchanged,
    // so the same height comes out and the sequence settles.
    if (isVideoShown()) {
        setFixedHeight(heightForWidth(width()));
    }
}

void MediaPlayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitVideoHeight();
}

bool MediaPlayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_videoSurface && event->type() == QEvent::Resize) {
        // The picture's rounded corners.
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(m_videoSurface->rect()), kMediaVideoRadius, kMediaVideoRadius);
        m_videoSurface->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    }
    // The event is passed on rather than consumed, so the surface still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

} // namespace quillary
