/*
 * Shows the audio bar and a close button on a floating card for as long as the playback has both a
 * player and an item. Each change signal of the playback leads to refresh(), which hands the bar
 * the current player, shows or hides both controls and asks for a repaint. Closing is left to
 * onClose; the dock itself neither stops the player nor hides.
 */
#include "AudioDock.h"

#include "media/AudioBar.h"
#include "media/FloatingCard.h"
#include "media/Playback.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace quillary {

namespace {

constexpr int DockButtonSize = 26;

QIcon dockCloseIcon()
{
    // Drawn at twice the size with a pixel ratio of 2, so the painter still works in 26-point
    // coordinates and the glyph starts at (26 - 12) / 2 = 7.
    QPixmap pixmap(QSize(DockButtonSize, DockButtonSize) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal glyphSize = 12;
    const qreal at = (DockButtonSize - glyphSize) / 2;
    paintGlyph(painter, Glyph::close, QRectF(at, at, glyphSize, glyphSize), Theme::muted);
    return QIcon(pixmap);
}

} // namespace

AudioDock::AudioDock(Playback *playback, QWidget *parent)
    : QWidget(parent)
    , m_playback(playback)
    , m_bar(new AudioBar(playback ? playback->player() : nullptr, this))
    , m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("AudioDock"));
    setAttribute(Qt::WA_TranslucentBackground, true);
    m_bar->setFixedWidth(kBarWidth);
    m_close->setObjectName(QStringLiteral("dockClose"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setAutoRaise(true);
    m_close->setFixedSize(DockButtonSize, DockButtonSize);
    m_close->setIconSize(QSize(DockButtonSize, DockButtonSize));
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_close->setIcon(dockCloseIcon());
    auto *row = new QHBoxLayout(this);
    // The card is painted inside the shadow margin, so the row starts there too; the extra 8 keeps
    // the close button off the card's right edge.
    row->setContentsMargins(FloatingCard::kShadowMargin, FloatingCard::kShadowMargin, FloatingCard::kShadowMargin + 8,
                            FloatingCard::kShadowMargin);
    row->setSpacing(10);
    row->addWidget(m_bar, 0, Qt::AlignVCenter);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    setFixedHeight(kHeight + 2 * FloatingCard::kShadowMargin);

    connect(m_close, &QToolButton::clicked, this, [this] {
        if (onClose) {
            onClose();
        }
    });
    if (playback) {
        connect(playback, &Playback::changed, this, &AudioDock::refresh);
    }
    refresh();
}

bool AudioDock::hasContent() const
{
    // The QPointer turns null with its object, so a destroyed playback counts as no content.
    return m_playback && m_playback->player() && m_playback->itemId();
}

void AudioDock::refresh()
{
    const bool content = hasContent();
    // The bar follows whichever player the shared instance holds now.
    m_bar->setPlayer(content ? m_playback->player() : nullptr);
    // Hiding the bar also ends its periodic reads of the player; showing it starts them again.
    m_bar->setVisible(content);
    m_close->setVisible(content);
    update();
}

void AudioDock::paintEvent(QPaintEvent *)
{
    if (!hasContent()) {
        return;
    }
    QPainter painter(this);
    const int margin = FloatingCard::kShadowMargin;
    paintFloatingChrome(painter, QRectF(rect()).adjusted(margin, margin, -margin, -margin), Theme::canvas);
}

} // namespace quillary
