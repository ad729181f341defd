/*
 * Loads the picture of a note image and paints it, or a placeholder box in its stead. make creates
 * the attachment and starts it; start resolves the address, asks the source whether it may be
 * fetched, and runs a coroutine that downloads and decodes. Success, failure and refusal end in
 * finish, which settles the size or the failed state and posts a notification. The set of
 * handed-out addresses is shared by the sources of the whole process and guarded by one mutex.
 */
#include "editor/NoteImageAttachment.h"

#include "markdown/MDFont.h"
#include "platform/NotificationBus.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <cmath>

namespace quillary {

namespace {

QMutex &handedOutLock()
{
    static QMutex lock;
    return lock;
}

QSet<QString> &handedOutAddresses()
{
    static QSet<QString> addresses;
    return addresses;
}

// Gives an address without a port its scheme's default, so that https with no port and https with
// 443 compare equal.
int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == u"https" ? 443 : 80);
}

} // namespace

// Works on its argument alone, which lets it run on a worker thread. Data that cannot be read
// yields a null image.
QImage decodeDownloadedImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file, so the width and height that finish reads are
    // those of the upright picture.
    reader.setAutoTransform(true);
    return reader.read();
}

std::optional<QUrl> NoteImageSource::resolve(const QString &urlString) const
{
    if (urlString.isEmpty()) {
        return std::nullopt;
    }
    if (urlString.startsWith(u"http://") || urlString.startsWith(u"https://")) {
        const QUrl url(urlString, QUrl::StrictMode);
        return url.isValid() && !url.host().isEmpty() ? std::optional<QUrl>(url) : std::nullopt;
    }
    const QUrl relative(urlString, QUrl::StrictMode);
    if (!relative.isValid() || !apiBaseURL) {
        return std::nullopt;
    }
    // An address with a scheme of its own comes back from resolved() unchanged; mayFetch then
    // turns down whatever is not http or https.
    const QUrl url = apiBaseURL().resolved(relative);
    return url.isValid() && !url.isEmpty() ? std::optional<QUrl>(url) : std::nullopt;
}

// Two ways to be allowed: the same scheme, host and port as the API base, whatever the path, or an
// exact match with a remembered address, query included.
bool NoteImageSource::mayFetch(const QUrl &url) const
{
    const QString scheme = url.scheme();
    if (scheme != u"http" && scheme != u"https") {
        return false;
    }
    if (apiBaseURL) {
        const QUrl base = apiBaseURL();
        if (base.scheme() == scheme && base.host().compare(url.host(), Qt::CaseInsensitive) == 0
            && effectivePort(base) == effectivePort(url)) {
            return true;
        }
    }
    QMutexLocker locker(&handedOutLock());
    return handedOutAddresses().contains(url.toString(QUrl::FullyEncoded));
}

void NoteImageSource::rememberHandedOut(const QUrl &url)
{
    QMutexLocker locker(&handedOutLock());
    // Must use the same encoding as the lookup in mayFetch, since the match is between strings.
    handedOutAddresses().insert(url.toString(QUrl::FullyEncoded));
}

// The fetch holds the attachment until it ends, also when no editor shows it any more.
struct NoteImageFetch {
    // The parameters are taken by value because the coroutine goes on after its caller has
    // returned, when references could dangle.
    static QCoro::Task<void> run(std::shared_ptr<NoteImageAttachment> self, QUrl url)
    {
        QImage image;
        if (self->m_source->fetch) {
            QCoro::Task<QByteArray> fetching = self->m_source->fetch(url);
            const QByteArray bytes = co_await std::move(fetching);
            if (!bytes.isEmpty()) {
                // Decoding goes to the thread pool, so a large picture does not hold up the thread
                // that awaits it.
                image = co_await QtConcurrent::run(decodeDownloadedImage, bytes);
            }
        }
        // No fetch function, empty bytes and undecodable data arrive here alike, as a null image.
        self->finish(std::move(image));
    }
};

std::shared_ptr<NoteImageAttachment> NoteImageAttachment::make(const QString &urlString,
                                                                     std::optional<qreal> widthHint,
                                                                     std::shared_ptr<NoteImageSource> source)
{
    std::shared_ptr<NoteImageAttachment> attachment(
        new NoteImageAttachment(urlString, widthHint, std::move(source)));
    // Not done in the constructor: start calls shared_from_this(), which needs a shared_ptr that
    // already owns the object.
    attachment->start();
    return attachment;
}

NoteImageAttachment::NoteImageAttachment(const QString &urlString, std::optional<qreal> widthHint,
                                               std::shared_ptr<NoteImageSource> source)
    : m_urlString(urlString)
    , m_widthHint(widthHint && std::isfinite(*widthHint) && *widthHint > 0 ? widthHint : std::nullopt)
    , m_bounds(std::min(m_widthHint.value_or(kDefaultWidth), kMaxWidth), kPlaceholderHeight)
    , m_source(std::move(source))
{
}

void NoteImageAttachment::start()
{
    if (m_loading || m_failed || !m_source) {
        return;
    }
    const auto url = m_source->resolve(m_urlString);
    if (!url) {
        return;
    }
    // Set before the fetch begins: the coroutine runs at once up to its first wait and may even
    // reach finish, which clears the flag. Setting it afterwards could leave it on for good.
    m_loading = true;
    if (!m_source->mayFetch(*url)) {
        // Refused without a request; told like any other failure, after the caller is done.
        QMetaObject::invokeMethod(
            this, [self = shared_from_this()] { self->finish(QImage()); }, Qt::QueuedConnection);
        return;
    }
    NoteImageFetch::run(shared_from_this(), *url);
}

void NoteImageAttachment::finish(QImage image)
{
    if (!image.isNull() && image.width() > 0) {
        qreal w = std::min<qreal>(image.width(), kMaxWidth);
        // The hint can only shrink the picture. The height follows in proportion: 1600 by 800
        // shown 400 wide becomes 400 by 200.
        if (m_widthHint && *m_widthHint < w) {
            w = *m_widthHint;
        }
        m_bounds = QSizeF(w, image.height() * w / image.width());
        m_image = std::move(image);
    } else {
        m_failed = true;
    }
    // Posted for failures too, and only once size, image and failed state are set, so a listener
    // can read them. m_loading is still on during the post, so start called from there returns at
    // once.
    if (m_source && m_source->bus) {
        m_source->bus->post(QString::fromLatin1(kNoteImageLoadedNotification),
                            {{QStringLiteral("object"), QVariant::fromValue(static_cast<QObject *>(this))}});
    }
    m_loading = false;
}

void NoteImageAttachment::draw(QPainter &painter, const QRectF &rect) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull()) {
        painter.drawImage(rect, m_image);
        painter.restore();
        return;
    }
    // The placeholder is made at least 40 wide and high and scaled into the box it stands for;
    // nothing of it, its text included, goes past that box.
    const QRectF r(QPointF(0, 0), QSizeF(std::max(rect.width(), kMinPlaceholderSide),
                                         std::max(rect.height(), kMinPlaceholderSide)));
    // A box of 20 by 100 is drawn as 40 by 100 and scaled by 0.5 across and 1 down. The minimum
    // side also keeps both divisors above zero.
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / r.width(), rect.height() / r.height());
    painter.setClipRect(r, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    QPainterPath box;
    box.addRoundedRect(r.adjusted(1, 1, -1, -1), 10, 10);
    painter.fillPath(box, QColor(0x16, 0x16, 0x13));
    painter.setPen(QPen(QColor(0x23, 0x20, 0x17), 1));
    painter.drawPath(box);
    // While the picture is still loading, the box stays without text.
    if (m_failed) {
        painter.setFont(satoshiFont(12, MDFontWeight::regular).toQFont());
        painter.setPen(QColor(0x9A, 0x94, 0x85));
        painter.drawText(r, Qt::AlignCenter, tr("Image unavailable"));
    }
    painter.restore();
}

} // namespace quillary
