/*
 * Frames a content widget as a rounded card with a shadow, a border and a close button shown on
 * hover. A mouse layer lies over the content and the button over that layer, whose begin, drag and
 * tap calls feed the card's own callbacks. The card does not move itself on a drag: it reports the
 * offset held at the press and the translation since, and the owner can bound the result with
 * clampedOffset() and position the card with placeCard().
 */
#include "FloatingCard.h"

#include "media/DragSurface.h"
#include "media/WebPageFactory.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace quillary {

namespace {

constexpr int CloseButtonSize = 26;
constexpr int ShadowBlur = 18;
constexpr int ShadowDropY = 6;

QIcon closeIcon(const QColor &color, const QColor &disc)
{
    QPixmap pixmap(QSize(CloseButtonSize, CloseButtonSize) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (disc.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(0, 0, CloseButtonSize, CloseButtonSize));
    }
    const qreal glyph = 12;
    const qreal at = (CloseButtonSize - glyph) / 2;
    paintGlyph(painter, Glyph::close, QRectF(at, at, glyph, glyph), color);
    return QIcon(pixmap);
}

// The mouse layer also draws the border, over the content.
class CardDragSurface : public DragSurface {
public:
    explicit CardDragSurface(QWidget *parent)
        : DragSurface(parent)
    {
        // The card's page shows through and leaves the mouse to the card.
        setProperty(kMouseLayerProperty, true);
    }

protected:
    // The border painted with the chrome lies under the content, so it is drawn again here; the
    // half-point inset keeps the 1-point line inside the widget.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::lineStrong, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), FloatingCard::kCornerRadius,
                                FloatingCard::kCornerRadius);
    }
};

} // namespace

void paintFloatingChrome(QPainter &painter, const QRectF &card, const QColor &fill)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A soft shadow of black at 45 %, blurred over 18 points and dropped by 6.
    const QRectF shadow = card.translated(0, ShadowDropY);
    // Nine rounded rectangles, from 9 points of spread down to 1, overlap so that the shade builds
    // up towards the card. Their alpha rises from 0 for the outermost to 11 for the innermost (255
    // * 0.45 * 8/9 / 9).
    for (int i = ShadowBlur; i > 0; i -= 2) {
        const qreal spread = i / 2.0;
        QColor layer(0, 0, 0, int(255 * 0.45 * (1.0 - qreal(i) / ShadowBlur) / (ShadowBlur / 2.0)));
        painter.setBrush(layer);
        painter.drawRoundedRect(shadow.adjusted(-spread, -spread, spread, spread), FloatingCard::kCornerRadius + spread,
                                FloatingCard::kCornerRadius + spread);
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(card, FloatingCard::kCornerRadius, FloatingCard::kCornerRadius);
    painter.setPen(QPen(Theme::lineStrong, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), FloatingCard::kCornerRadius, FloatingCard::kCornerRadius);
}

QSizeF FloatingCard::clampedOffset(QSizeF proposed, const QRectF &cardFrame, QSizeF currentOffset,
                                      const std::optional<QRectF> &container)
{
    if (cardFrame.width() <= 0 || !container) {
        return proposed;
    }
    // The base is where the card sits at offset zero, so the limits below are offsets too. In a
    // container from 0 to 1000 with a kMargin of 10, say, a 300-wide card at 650 with offset -50
    // has its base at 700 and may go from -690 to -10; a proposed 40 becomes -10.
    const qreal baseX = cardFrame.x() - currentOffset.width();
    const qreal baseY = cardFrame.y() - currentOffset.height();
    const qreal minX = container->left() + kMargin - baseX;
    const qreal maxX = container->left() + container->width() - kMargin - cardFrame.width() - baseX;
    const qreal minY = container->top() + kMargin - baseY;
    const qreal maxY = container->top() + container->height() - kMargin - cardFrame.height() - baseY;
    // When the card is larger than the container, its leading and top edges win.
    return QSizeF(qMin(qMax(minX, maxX), qMax(proposed.width(), minX)), qMin(qMax(minY, maxY), qMax(proposed.height(), minY)));
}

FloatingCard::FloatingCard(QWidget *content, QSize cardSize, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_drag(new CardDragSurface(this))
    , m_close(new QToolButton(this))
    , m_cardSize(cardSize)
{
    setObjectName(QStringLiteral("FloatingCard"));
    setAttribute(Qt::WA_TranslucentBackground, true);
    resize(cardSize + QSize(2 * kShadowMargin, 2 * kShadowMargin));
    // The content must not be null; the card becomes its parent and so deletes it. Its place and
    // mask are set in resizeEvent().
    content->setParent(this);
    m_close->setObjectName(QStringLiteral("floatingCardClose"));
    m_close->setToolTip(QStringLiteral("Close (keeps playing)"));
    m_close->setAutoRaise(true);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_close->setIconSize(QSize(CloseButtonSize, CloseButtonSize));
    m_close->setIcon(closeIcon(QColor(255, 255, 255, 242), QColor(0, 0, 0, 140)));
    m_close->setFixedSize(CloseButtonSize, CloseButtonSize);
    m_close->setMask(QRegion(0, 0, CloseButtonSize, CloseButtonSize, QRegion::Ellipse));
    m_close->hide();
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (onClose) {
            onClose();
        }
    });
    // The offset is read once per press because every translation counts from the press; reading
    // it again on each move would add the earlier movement twice.
    m_drag->onBegin = [this] { m_dragBase = currentOffset ? currentOffset() : QSizeF(0, 0); };
    m_drag->onDrag = [this](QSizeF translation) {
        if (onDragOffset) {
            onDragOffset(m_dragBase, translation);
        }
    };
    m_drag->onTap = [this] {
        if (onTap) {
            onTap();
        }
    };
}

QRectF FloatingCard::cardFrame() const
{
    return QRectF(pos() + QPointF(kShadowMargin, kShadowMargin), QSizeF(m_cardSize));
}

void FloatingCard::placeCard(QPointF topLeft)
{
    // Rounded to whole pixels: a card placed at 10.4 reads back from cardFrame() as 10.
    move((topLeft - QPointF(kShadowMargin, kShadowMargin)).toPoint());
}

bool FloatingCard::closeButtonVisible() const
{
    return m_close->isVisible();
}

void FloatingCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect card(QPoint(kShadowMargin, kShadowMargin), m_cardSize);
    m_content->setGeometry(card);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(m_cardSize)), kCornerRadius, kCornerRadius);
    m_content->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    m_drag->setGeometry(card);
    // The order of the two raises matters: with the mouse layer on top, the close button would get
    // no clicks.
    m_drag->raise();
    // QRect::right() is one less than the true edge, hence the + 1; the button ends 8 points
    // inside the card.
    m_close->move(card.right() + 1 - 8 - CloseButtonSize, card.top() + 8);
    m_close->raise();
}

void FloatingCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFloatingChrome(painter, QRectF(QPointF(kShadowMargin, kShadowMargin), QSizeF(m_cardSize)), Qt::black);
}

void FloatingCard::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // Moving on to a child sends the card no leave event, so the button stays while the pointer is
    // on it.
    setHovering(true);
}

void FloatingCard::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void FloatingCard::setHovering(bool hovering)
{
    m_close->setVisible(hovering);
}

} // namespace quillary
