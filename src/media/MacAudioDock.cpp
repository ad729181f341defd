#include "MacAudioDock.h"

#include "media/MacFloatingCard.h"
#include "media/MacPlayback.h"
#include "media/QuillaryPlayerView.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QSlider>
#include <QToolButton>

namespace quillary {

namespace {

constexpr int DockButtonSize = 26;

QIcon dockGlyphIcon(Glyph glyph, const QColor &color, qreal glyphSize)
{
    QPixmap pixmap(QSize(DockButtonSize, DockButtonSize) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal at = (DockButtonSize - glyphSize) / 2;
    paintGlyph(painter, glyph, QRectF(at, at, glyphSize, glyphSize), color);
    return QIcon(pixmap);
}

QIcon dockPauseIcon()
{
    QPixmap pixmap(QSize(DockButtonSize, DockButtonSize) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::ink);
    painter.drawRoundedRect(QRectF(8, 7, 3.5, 12), 1, 1);
    painter.drawRoundedRect(QRectF(14.5, 7, 3.5, 12), 1, 1);
    return QIcon(pixmap);
}

} // namespace

MacAudioDock::MacAudioDock(MacPlayback *playback, QWidget *parent)
    : QWidget(parent)
    , m_playback(playback)
    , m_row(new QWidget(this))
    , m_play(new QToolButton(m_row))
    , m_title(new QLabel(m_row))
    , m_position(new QSlider(Qt::Horizontal, m_row))
    , m_time(new QLabel(m_row))
    , m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("MacAudioDock"));
    setAttribute(Qt::WA_TranslucentBackground, true);
    m_row->setFixedWidth(kBarWidth);
    auto *bar = new QHBoxLayout(m_row);
    bar->setContentsMargins(10, 0, 0, 0);
    bar->setSpacing(10);
    for (QToolButton *button : {m_play, m_close}) {
        button->setAutoRaise(true);
        button->setFixedSize(DockButtonSize, DockButtonSize);
        button->setIconSize(QSize(DockButtonSize, DockButtonSize));
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    }
    m_play->setObjectName(QStringLiteral("dockPlayPause"));
    m_title->setFont(Theme::textFont(13));
    m_title->setStyleSheet(QStringLiteral("color: rgb(255, 248, 227);"));
    m_title->setFixedWidth(190);
    m_position->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 3px; background: rgb(58, 53, 38); border-radius: 1px; }"
        "QSlider::sub-page:horizontal { background: rgb(154, 148, 133); border-radius: 1px; }"
        "QSlider::handle:horizontal { width: 10px; margin: -4px 0; border-radius: 5px; background: rgb(255, 248, 227); }"));
    m_time->setFont(Theme::textFont(11));
    m_time->setStyleSheet(QStringLiteral("color: rgb(154, 148, 133);"));
    bar->addWidget(m_play);
    bar->addWidget(m_title);
    bar->addWidget(m_position, 1);
    bar->addWidget(m_time);
    m_close->setObjectName(QStringLiteral("dockClose"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setIcon(dockGlyphIcon(Glyph::close, Theme::muted, 12));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(MacFloatingCard::kShadowMargin, MacFloatingCard::kShadowMargin, MacFloatingCard::kShadowMargin + 8,
                            MacFloatingCard::kShadowMargin);
    row->setSpacing(10);
    row->addWidget(m_row, 0, Qt::AlignVCenter);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    setFixedHeight(kHeight + 2 * MacFloatingCard::kShadowMargin);

    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_playback) {
            m_playback->togglePlayback();
        }
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (onClose) {
            onClose();
        }
    });
    connect(m_position, &QSlider::sliderPressed, this, [this] { m_scrubbing = true; });
    connect(m_position, &QSlider::sliderReleased, this, [this] {
        m_scrubbing = false;
        if (m_playback && m_playback->player()) {
            m_playback->player()->setPosition(m_position->value());
        }
    });
    connect(playback, &MacPlayback::changed, this, &MacAudioDock::refresh);
    connect(playback, &MacPlayback::playingChanged, this, &MacAudioDock::refresh);
    refresh();
}

bool MacAudioDock::hasContent() const
{
    return m_playback && m_playback->player() && m_playback->itemId();
}

void MacAudioDock::refresh()
{
    const bool content = hasContent();
    m_row->setVisible(content);
    m_close->setVisible(content);
    if (!content) {
        update();
        return;
    }
    QMediaPlayer *player = m_playback->player();
    // Follows the player for as long as it is the loaded one.
    connect(player, &QMediaPlayer::positionChanged, this, &MacAudioDock::refresh, Qt::UniqueConnection);
    connect(player, &QMediaPlayer::durationChanged, this, &MacAudioDock::refresh, Qt::UniqueConnection);
    const bool playing = m_playback->isPlaying();
    m_play->setIcon(playing ? dockPauseIcon() : dockGlyphIcon(Glyph::play, Theme::ink, 14));
    m_play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_title->setText(m_title->fontMetrics().elidedText(m_playback->title(), Qt::ElideRight, m_title->width()));
    m_position->setRange(0, int(qMin<qint64>(player->duration(), INT_MAX)));
    if (!m_scrubbing) {
        m_position->setValue(int(qMin<qint64>(player->position(), INT_MAX)));
    }
    m_time->setText(playerClockText(player->position()) + QStringLiteral(" / ") + playerClockText(player->duration()));
    update();
}

void MacAudioDock::paintEvent(QPaintEvent *)
{
    if (!hasContent()) {
        return;
    }
    QPainter painter(this);
    const int margin = MacFloatingCard::kShadowMargin;
    paintFloatingChrome(painter, QRectF(rect()).adjusted(margin, margin, -margin, -margin), Theme::canvas);
}

} // namespace quillary
