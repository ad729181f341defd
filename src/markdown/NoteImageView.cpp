/*
 * Runs one image block through a small state machine: the constructor resolves the address and
 * starts the request, the reply's finish decodes the picture, and each outcome passes through
 * setState. Height and painting both depend on the current state, so the two switches and the
 * shared height constants have to agree. Width goes through displayWidth in layout and painting
 * alike, which keeps the drawn picture the size the layout reserved.
 */
#include "markdown/NoteImageView.h"
#include "markdown/MDColors.h"

#include "api/APIClient.h"
#include "markdown/MDFont.h"
#include "markdown/StyledInline.h"
#include "platform/BundleInfo.h"

#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillary {

namespace {

constexpr int kPlaceholderHeight = 120;
using mdstyle::kRadius;
// A 14-pixel glyph row with 10 above and below, 34 in all; paintEvent places the notice with these
// same numbers.
constexpr int kFailedHeight = 14 + 2 * 10;
const QColor &kPlaceholder = mdstyle::kSurface;
using mdstyle::kMuted;

std::function<QUrl()> &baseURLProvider()
{
    static std::function<QUrl()> provider;
    return provider;
}

// The small file glyph of the failure notice, drawn in the notice colour.
void drawFileGlyph(QPainter &p, const QRectF &r)
{
    QPainterPath page;
    // For the 14-pixel glyph at x = 10 the fold is 4.2, so the cut corner runs from x = 19.8 to
    // 22.
    const qreal fold = r.width() * 0.3;
    page.moveTo(r.left() + 2, r.top() + 1);
    page.lineTo(r.right() - fold, r.top() + 1);
    page.lineTo(r.right() - 2, r.top() + fold + 1);
    page.lineTo(r.right() - 2, r.bottom() - 1);
    page.lineTo(r.left() + 2, r.bottom() - 1);
    page.closeSubpath();
    p.setPen(QPen(kMuted, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(page);
    p.drawLine(QPointF(r.right() - fold, r.top() + 1), QPointF(r.right() - fold, r.top() + fold + 1));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold + 1), QPointF(r.right() - 2, r.top() + fold + 1));
}

} // namespace

void NoteImageView::setBaseURLProvider(std::function<QUrl()> provider)
{
    baseURLProvider() = std::move(provider);
}

QUrl NoteImageView::apiBaseURL()
{
    // An empty std::function tests false here; calling it would throw.
    if (baseURLProvider()) {
        return baseURLProvider()();
    }
    // The client's own choice, so an image and the request for it never name two services.
    return APIClient::apiBaseURL(BundleInfo::shared());
}

std::optional<QUrl> NoteImageView::resolve(const QString &raw)
{
    if (raw.isEmpty()) {
        return std::nullopt;
    }
    if (raw.startsWith(u"http://") || raw.startsWith(u"https://")) {
        const QUrl url(raw);
        return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
    }
    const QUrl relative(raw);
    if (!relative.isValid()) {
        return std::nullopt;
    }
    const QUrl url = apiBaseURL().resolved(relative);
    return url.isValid() && !url.isEmpty() ? std::optional<QUrl>(url) : std::nullopt;
}

NoteImageView::NoteImageView(const QString &raw, std::optional<double> width, QNetworkAccessManager *manager,
                             QWidget *parent)
    : QWidget(parent)
    , m_width(width)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const auto url = resolve(raw);
    if (!url) {
        setState(State::none);
        return;
    }
    // Stored before the check below, so a failed view still reports its address.
    m_url = *url;
    // Only web addresses are fetched: a note or an answer must not make the app read local
    // files or other schemes.
    if (!isWebAddress(m_url.toString()) || manager == nullptr) {
        setState(State::failed);
        return;
    }
    QNetworkRequest request(m_url);
    request.setTransferTimeout(30000);
    m_reply = manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &NoteImageView::finished);
    setState(State::loading);
}

NoteImageView::~NoteImageView()
{
    if (m_reply) {
        // Disconnected first because abort() emits finished, which would call back into a view
        // being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void NoteImageView::finished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply) {
        return;
    }
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means the reply carried no HTTP status; then the error code alone decides.
    if (reply->error() != QNetworkReply::NoError || (status != 0 && (status < 200 || status > 299))) {
        setState(State::failed);
        return;
    }
    QImageReader reader(reply);
    // Applies the stored orientation, so the width and height used for layout are those of the
    // upright picture.
    reader.setAutoTransform(true);
    m_image = reader.read();
    setState(m_image.isNull() ? State::failed : State::loaded);
}

void NoteImageView::setState(State state)
{
    m_state = state;
    setVisible(state != State::none);
    // The height changes with the state, for example from 120 to 34 on failure, so the layout must
    // ask again.
    updateGeometry();
    update();
    Q_EMIT stateChanged(state);
}

int NoteImageView::displayWidth(int available) const
{
    // The requested width only caps: 300 in 600 available gives 300, in 200 gives 200. Capping at
    // 100000 before rounding keeps the conversion to int in range.
    int w = available;
    if (m_width && std::isfinite(*m_width) && *m_width > 0) {
        w = std::min<int>(w, int(std::lround(std::min(*m_width, 100000.0))));
    }
    return std::max(w, 1);
}

int NoteImageView::heightForWidth(int width) const
{
    switch (m_state) {
    case State::none:
        return 0;
    case State::loading:
        return kPlaceholderHeight;
    case State::failed:
        return kFailedHeight;
    case State::loaded: {
        const int w = displayWidth(width);
        // Rounded up: a 1000x333 picture at width 500 needs 166.5, so 167.
        return m_image.width() > 0 ? int(std::ceil(qreal(w) * m_image.height() / m_image.width())) : 0;
    }
    }
    return 0;
}

QSize NoteImageView::sizeHint() const
{
    const int w = m_width ? displayWidth(600) : 600;
    return {w, heightForWidth(w)};
}

void NoteImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int w = displayWidth(width());
    switch (m_state) {
    case State::none:
        return;
    case State::loading: {
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, w, kPlaceholderHeight), kRadius, kRadius);
        p.fillPath(path, kPlaceholder);
        return;
    }
    case State::failed: {
        drawFileGlyph(p, QRectF(10, 10, 14, 14));
        p.setFont(displayFont(12, MDFontWeight::regular).toQFont());
        p.setPen(kMuted);
        // Text starts 8 past the glyph, at 32; subtracting 42 also leaves 10 on the right, and the
        // floor of 0 covers narrow views.
        p.drawText(QRectF(10 + 14 + 8, 10, std::max(0, w - 42), 14), Qt::AlignVCenter | Qt::AlignLeft,
                   tr("Image unavailable"));
        return;
    }
    case State::loaded: {
        // Takes the full width because heightForWidth applies displayWidth itself.
        const QRectF target(0, 0, w, heightForWidth(width()));
        QPainterPath clip;
        clip.addRoundedRect(target, kRadius, kRadius);
        p.setClipPath(clip);
        p.drawImage(target, m_image);
        return;
    }
    }
}

} // namespace quillary
