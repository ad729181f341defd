/*
 * Shows the audio bar and a close button on a painted card, but only while the playback has both a
 * player and an item id. hasContent makes that test for refresh and for paintEvent, so the
 * children and the card appear and vanish together. Each changed signal from the playback runs
 * refresh again.
 */
#include "MacAudioDock.h"

#include "media/MacAudioBar.h"
#include "media/MacFloatingCard.h"
#include "media/MacPlayback.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace quillary {

namespace {

constexpr int DockButtonSize = 26;

// Draws at twice the logical size for sharp high-density output: the pixmap is 52 by 52 pixels
// with ratio 2, so painting still uses 26 units. The 12-unit glyph is centred at (26 - 12) / 2 =
// 7.
QIcon dockCloseIcon()
{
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

MacAudioDock::MacAudioDock(MacPlayback *playback, QWidget *parent)
    : QWidget(parent)
    , m_playback(playback)
    , m_bar(new MacAudioBar(playback ? playback->player() : nullptr, this))
    , m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("MacAudioDock"));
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
    row->setContentsMargins(MacFloatingCard::kShadowMargin, MacFloatingCard::kShadowMargin, MacFloatingCard::kShadowMargin + 8,
                            MacFloatingCard::kShadowMargin);
    row->setSpacing(10);
    row->addWidget(m_bar, 0, Qt::AlignVCenter);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    // The shadow margin is added above and below, so the card that paintEvent insets by the same
    // margin keeps a height of kHeight, 52.
    setFixedHeight(kHeight + 2 * MacFloatingCard::kShadowMargin);

    // onClose is read at the click, so the owner may set it after construction or leave it empty.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (onClose) {
            onClose();
        }
    });
    if (playback) {
        connect(playback, &MacPlayback::changed, this, &MacAudioDock::refresh);
    }
    // No signal has arrived yet, so the first state is set here.
    refresh();
}

bool MacAudioDock::hasContent() const
{
    return m_playback && m_playback->player() && m_playback->itemId();
}

void MacAudioDock::refresh()
{
    const bool content = hasContent();
    // The bar follows whichever player the shared instance holds now.
    m_bar->setPlayer(content ? m_playback->player() : nullptr);
    m_bar->setVisible(content);
    m_close->setVisible(content);
    // The card itself is drawn only with content, so a repaint is needed to add or clear it.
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
