/*
 * Draws a picture card for a library item and fetches its image without blocking the interface.
 * The constructor works out the click's destination and the caption from the item's addresses,
 * then starts ItemThumbnailFetch::run, which downloads and decodes the picture and hands it to
 * finish(). That stores the image, repaints and signals the end of the load. The card and its load
 * share m_reply: the destructor marks that reply before aborting it, and the coroutine checks the
 * mark before it touches anything else.
 */
#include "item/ItemThumbnailCard.h"

#include "api/CookieJar.h"
#include "app/ui/Theme.h"
#include "markdown/MDFont.h"
#include "editor/NoteImageAttachment.h"
#include "platform/DesktopLinks.h"

#include <QLinearGradient>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroTask>

namespace quillary {

namespace {

constexpr qreal kThumbnailCornerRadius = 8;
constexpr auto kThumbnailCardGone = "quillaryThumbnailCardGone";

bool isWebScheme(const QUrl &url)
{
    return (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

// The part of an image that fills a box of `target`'s shape, centred, the overflow cut off.
QRectF aspectFillSource(const QSize &image, const QSizeF &target)
{
    // An empty size on either side would lead to a division by zero below.
    if (image.isEmpty() || target.isEmpty())
        return QRectF(QPointF(0, 0), image);
    // The larger ratio makes the image cover the box both ways. A 1000x1000 image in a 640x360 box
    // gives max(0.64, 0.36) = 0.64, so 1000x562.5 of it shows, starting at y = 218.75.
    const qreal scale = std::max(target.width() / image.width(), target.height() / image.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return QRectF(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
}

} // namespace

// The load holds only a guarded pointer, so a card that goes away mid-load is left alone.
struct ItemThumbnailFetch {
    static QCoro::Task<void> run(QPointer<ItemThumbnailCard> card, QNetworkAccessManager *manager, QUrl url)
    {
        QNetworkRequest request(url);
        request.setTransferTimeout(60000);
        QNetworkReply *reply = manager->get(request);
        // The coroutine runs synchronously from the constructor up to its first co_await, so the
        // card is still alive here and needs no check.
        card->m_reply = reply;
        co_await qCoro(reply).waitForFinished();
        // The card ended this reply on its way out: nothing of it may be touched.
        if (reply->property(kThumbnailCardGone).toBool()) {
            reply->deleteLater();
            co_return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A failed request or a status other than 200 leaves the bytes empty, which skips decoding
        // and gives finish() a null image.
        const QByteArray bytes = reply->error() == QNetworkReply::NoError && status == 200 ? reply->readAll() : QByteArray();
        reply->deleteLater();
        QImage image;
        // Decoding runs on a pool thread with only the bytes. The card can be deleted during that
        // wait, so it is tested again afterwards.
        if (!bytes.isEmpty() && card)
            image = co_await QtConcurrent::run(decodeDownloadedImage, bytes);
        if (card)
            card->finish(std::move(image));
    }
};

ItemThumbnailCard::ItemThumbnailCard(const LibraryItem &item, QWidget *parent, QNetworkAccessManager *manager)
    : QAbstractButton(parent)
    , m_destination(destination(item.url, item.thumbnailUrl.value_or(QString())))
    , m_caption(hostCaption(item.url))
{
    setObjectName(QStringLiteral("thumbnailCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (mayOpen(m_destination))
            DesktopLinks::open(m_destination);
    });

    // Only web addresses are fetched: the network manager would read a file: or qrc: address too.
    const QUrl picture(item.thumbnailUrl.value_or(QString()), QUrl::StrictMode);
    // Without a web picture the card stays out of the loading state and never emits imageFinished;
    // it still shows its caption and takes clicks.
    if (!isWebScheme(picture))
        return;
    m_loading = true;
    ItemThumbnailFetch::run(QPointer<ItemThumbnailCard>(this), manager ? manager : &sharedNetworkAccessManager(), picture);
}

ItemThumbnailCard::~ItemThumbnailCard()
{
    if (m_reply) {
        // The mark must come before abort(), which emits finished at once and can resume the
        // coroutine while this destructor is running. The QPointer to the card is not yet null
        // then, so the property is what stops the load from using it.
        m_reply->setProperty(kThumbnailCardGone, true);
        m_reply->abort();
    }
}

bool ItemThumbnailCard::parsesAsUrl(const QString &text)
{
    return !text.isEmpty() && QUrl(text, QUrl::StrictMode).isValid();
}

std::optional<QUrl> ItemThumbnailCard::webAddress(const QString &itemUrl)
{
    // The prefix test is case-sensitive and also lets through schemes that merely begin with
    // "http"; mayOpen() makes the exact scheme check before anything is opened.
    if (!itemUrl.startsWith(QLatin1String("http")) || !parsesAsUrl(itemUrl))
        return std::nullopt;
    return QUrl(itemUrl, QUrl::StrictMode);
}

std::optional<QString> ItemThumbnailCard::hostCaption(const QString &itemUrl)
{
    const std::optional<QUrl> url = webAddress(itemUrl);
    if (!url)
        return std::nullopt;
    QString host = url->host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return std::nullopt;
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

QUrl ItemThumbnailCard::destination(const QString &itemUrl, const QString &thumbnailUrl)
{
    if (std::optional<QUrl> url = webAddress(itemUrl))
        return *url;
    return QUrl(thumbnailUrl, QUrl::StrictMode);
}

bool ItemThumbnailCard::mayOpen(const QUrl &url)
{
    // The destination can be a thumbnail address of another scheme, such as file:, and a click on
    // that does nothing.
    return url.isValid() && isWebScheme(url);
}

void ItemThumbnailCard::finish(QImage image)
{
    // Runs for failed loads too, so listeners of imageFinished have to look at image() to tell the
    // outcome. The state is set before the signal goes out.
    m_loading = false;
    m_image = std::move(image);
    update();
    Q_EMIT imageFinished();
}

void ItemThumbnailCard::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // The height follows the width: 640 wide gives 360. Fixing the height triggers another resize
    // with the same width, which settles on the same value.
    setFixedHeight(heightForWidth(width()));
}

void ItemThumbnailCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    QPainterPath shape;
    shape.addRoundedRect(box, kThumbnailCornerRadius, kThumbnailCornerRadius);
    p.setClipPath(shape);

    p.fillRect(box, Theme::surface);
    if (!m_image.isNull())
        p.drawImage(box, m_image, aspectFillSource(m_image.size(), box.size()));

    if (m_caption) {
        const QFont font = MDFont::named(QStringLiteral("JetBrainsMono-Regular"), 12).toQFont();
        const QFontMetricsF metrics(font);
        const qreal bandHeight = 12 + metrics.height() + 12;
        const QRectF band(box.left(), box.bottom() - bandHeight, box.width(), bandHeight);
        QLinearGradient shade(band.topLeft(), band.bottomLeft());
        shade.setColorAt(0, QColor(0, 0, 0, 0));
        shade.setColorAt(1, QColor(0, 0, 0, qRound(0.7 * 255)));
        p.fillRect(band, shade);
        p.setFont(font);
        p.setPen(QColor(255, 255, 255, qRound(0.8 * 255)));
        const QRectF text = band.adjusted(16, 12, -16, -12);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(*m_caption, Qt::ElideRight, text.width()));
    }

    // The border is stroked without the clip, which would trim its rounded corners. The half-pixel
    // inset keeps the 1-pixel line wholly inside the widget.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::line, 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kThumbnailCornerRadius - 0.5, kThumbnailCornerRadius - 0.5);
}

} // namespace quillary
