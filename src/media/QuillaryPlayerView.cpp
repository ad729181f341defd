/*
 * Paints the player's frames and drives a small control bar over them. setPlayer() wires one
 * AudioVideoPlayer at a time: its frames go directly to the picture widget, while state, position
 * and duration changes go to refreshControls(), which rereads everything from the player. User
 * input travels the other way, from the button and slider to the player, and the bar changes once
 * the player reports back. No layout manages the picture, failure text and bar, so
 * layoutControls() positions them by hand.
 */
#include "QuillaryPlayerView.h"

#include "app/ui/Theme.h"
#include "multimedia/AudioVideoPlayer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>

namespace quillary {

namespace {

constexpr int PlayerBarHeight = 32;

QIcon playPauseIcon(bool playing)
{
    QPixmap pixmap(QSize(16, 16) * 2);
    // The pixmap has 32 by 32 pixels at a ratio of 2, so the coordinates below are in a 16 by 16
    // logical square and the icon stays sharp on dense screens.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::ink);
    if (playing) {
        painter.drawRoundedRect(QRectF(3.5, 2.5, 3, 11), 1, 1);
        painter.drawRoundedRect(QRectF(9.5, 2.5, 3, 11), 1, 1);
    } else {
        QPainterPath triangle;
        triangle.moveTo(4, 2.5);
        triangle.lineTo(13.5, 8);
        triangle.lineTo(4, 13.5);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    }
    return QIcon(pixmap);
}

} // namespace

// The picture: the latest frame of the player, fitted into the rectangle at its own aspect
// ratio on black.
class VideoPicture : public QWidget {
public:
    explicit VideoPicture(QWidget *parent)
        : QWidget(parent)
    {
        // Tells Qt not to clear the background before painting, so paintEvent() has to cover the
        // whole rectangle itself, which the black fill does.
        setAttribute(Qt::WA_OpaquePaintEvent, true);
    }

    // The frame arrives as an image made once in the multimedia plugin; it is kept, not copied.
    void setFrame(const QImage &frame)
    {
        m_frame = frame;
        update();
    }
    bool hasPicture() const { return !m_frame.isNull(); }
    void clear()
    {
        m_frame = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (m_frame.isNull() || m_frame.width() <= 0 || m_frame.height() <= 0) {
            return;
        }
        // Fits the frame and centres it. A 640 by 480 frame in a 320 by 180 widget scales to 240
        // by 180 and starts at x = (320 - 240) / 2 = 40, leaving black bars at the sides.
        const QSize fitted = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_frame);
    }

private:
    QImage m_frame;
};

// Drops fractions of a second, treats negative positions as zero and never rolls over into hours:
// 125000 ms gives 2:05 and 3725000 ms gives 62:05.
QString playerClockText(qint64 ms)
{
    const qint64 seconds = qMax<qint64>(0, ms / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QuillaryPlayerView::QuillaryPlayerView(QWidget *parent)
    : QWidget(parent)
    , m_video(new VideoPicture(this))
    , m_failure(new QLabel(this))
    , m_bar(new QWidget(this))
    , m_playButton(new QToolButton(m_bar))
    , m_position(new QSlider(Qt::Horizontal, m_bar))
    , m_time(new QLabel(m_bar))
{
    setObjectName(QStringLiteral("QuillaryPlayerView"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#QuillaryPlayerView { background: black; }"));
    m_video->installEventFilter(this);
    m_failure->setObjectName(QStringLiteral("playerFailure"));
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setWordWrap(true);
    m_failure->setFont(Theme::displayFont(12));
    m_failure->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::muted.name()));
    m_failure->hide();
    m_bar->setObjectName(QStringLiteral("playerBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground, true);
    m_bar->setStyleSheet(QStringLiteral("#playerBar { background: rgba(0,0,0,140); } QLabel { color: #FFF8E3; }"
                                        "QToolButton { border: none; background: transparent; }"));
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(8, 0, 10, 0);
    row->setSpacing(8);
    m_playButton->setObjectName(QStringLiteral("playPause"));
    m_playButton->setIconSize(QSize(16, 16));
    m_playButton->setIcon(playPauseIcon(false));
    m_playButton->setToolTip(QStringLiteral("Play"));
    m_time->setFont(Theme::textFont(11));
    m_time->setText(playerClockText(0));
    row->addWidget(m_playButton);
    row->addWidget(m_position, 1);
    row->addWidget(m_time);
    // The icon is not touched here; it follows playbackStateChanged, so it shows what the player
    // actually does.
    connect(m_playButton, &QToolButton::clicked, this, [this] {
        if (!m_player) {
            return;
        }
        if (m_player->playbackState() == AudioVideoPlayer::PlayingState) {
            m_player->pause();
        } else {
            m_player->play();
        }
    });
    // While the handle is held, refreshControls() leaves the slider alone, so playback does not
    // pull it away from the user. The seek happens once, on release, with the flag cleared first
    // so that position updates from the seek reach the slider again.
    connect(m_position, &QSlider::sliderPressed, this, [this] { m_scrubbing = true; });
    connect(m_position, &QSlider::sliderReleased, this, [this] {
        m_scrubbing = false;
        if (m_player) {
            m_player->setPosition(m_position->value());
        }
    });
    layoutControls();
}

void QuillaryPlayerView::setPlayer(AudioVideoPlayer *player)
{
    // Both receivers need disconnecting, because frames are connected straight to m_video.
    // Otherwise the previous player would keep painting over the new one's picture, and setting
    // the same player again would double its connections.
    if (m_player) {
        disconnect(m_player, nullptr, this, nullptr);
        disconnect(m_player, nullptr, m_video, nullptr);
    }
    m_player = player;
    // The old picture and failure text belong to the previous player. Here is also the only place
    // the failure text is hidden, so an error stays visible until a player is set again.
    m_video->clear();
    m_failure->hide();
    if (m_player) {
        connect(m_player, &AudioVideoPlayer::videoFrameChanged, m_video, &VideoPicture::setFrame);
        connect(m_player, &AudioVideoPlayer::errorOccurred, this, [this](AudioVideoPlayer::Error error, const QString &text) {
            if (error == AudioVideoPlayer::NoError) {
                return;
            }
            m_failure->setText(text.isEmpty() ? QStringLiteral("This media can't be played.") : text);
            m_failure->show();
            layoutControls();
        });
        connect(m_player, &AudioVideoPlayer::playbackStateChanged, this, &QuillaryPlayerView::refreshControls);
        connect(m_player, &AudioVideoPlayer::positionChanged, this, &QuillaryPlayerView::refreshControls);
        connect(m_player, &AudioVideoPlayer::durationChanged, this, &QuillaryPlayerView::refreshControls);
        // The view does not own the player, so the raw pointer is reset when the player is
        // destroyed; the button, slider and refreshControls() all test it before use.
        connect(m_player, &QObject::destroyed, this, [this] { m_player = nullptr; });
    }
    refreshControls();
}

bool QuillaryPlayerView::hasPicture() const
{
    return m_video->hasPicture();
}

void QuillaryPlayerView::setControlsStyle(PlayerControlsStyle style)
{
    m_style = style;
    layoutControls();
}

void QuillaryPlayerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void QuillaryPlayerView::wheelEvent(QWheelEvent *event)
{
    // Never scrubs: the page under the player scrolls instead.
    event->ignore();
}

bool QuillaryPlayerView::eventFilter(QObject *watched, QEvent *event)
{
    // The filter returns false, so the picture still receives the wheel event; ignoring it lets it
    // travel on to the parent widgets.
    if (watched == m_video && event->type() == QEvent::Wheel) {
        event->ignore();
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

// Runs on construction, on each resize, on a style change and when an error appears. The raise
// order puts the failure text over the picture and the bar over both.
void QuillaryPlayerView::layoutControls()
{
    m_video->setGeometry(rect());
    // Keeps the text clear of the bar, whether or not the bar is shown: in a 640 by 360 view the
    // label is 608 by 304 at 16,16, ending 40 pixels above the bottom, while the bar starts at y =
    // 328.
    m_failure->setGeometry(rect().adjusted(16, 16, -16, -(PlayerBarHeight + 8)));
    m_failure->raise();
    m_bar->setVisible(m_style == PlayerControlsStyle::inlineBar);
    m_bar->setGeometry(0, height() - PlayerBarHeight, width(), PlayerBarHeight);
    m_bar->raise();
}

void QuillaryPlayerView::refreshControls()
{
    const bool playing = m_player && m_player->playbackState() == AudioVideoPlayer::PlayingState;
    m_playButton->setIcon(playPauseIcon(playing));
    m_playButton->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    const qint64 duration = m_player ? m_player->duration() : 0;
    const qint64 position = m_player ? m_player->position() : 0;
    // The slider holds int values, so longer durations are capped at INT_MAX milliseconds, about
    // 24 days. The range is set before the value because the slider clamps its value to the
    // current range.
    m_position->setRange(0, int(qMin<qint64>(duration, INT_MAX)));
    if (!m_scrubbing) {
        m_position->setValue(int(qMin<qint64>(position, INT_MAX)));
    }
    // Uses the player's own position, so during a drag the text keeps showing where playback is,
    // not where the handle is. Without a player it reads 0:00 / 0:00.
    m_time->setText(playerClockText(position) + QStringLiteral(" / ") + playerClockText(duration));
}

} // namespace quillary
