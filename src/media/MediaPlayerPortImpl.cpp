/*
 * Chooses and builds the inline view for a library item, and relays page events to the two shared
 * players. makeInlinePlayer turns down items that have neither a media kind nor a recognised video
 * link; for the rest, InlinePlayer wraps either a MediaPlayer or an embedded video in a 16:9 box.
 * Visibility and release calls carry an item id, since the shared players may by then hold a
 * different item from the page that is calling.
 */
#include "MediaPlayerPortImpl.h"

#include "media/MediaPlayer.h"
#include "media/Playback.h"
#include "media/YouTubeController.h"

#include <QUrlQuery>
#include <QVBoxLayout>

namespace quillary {

namespace {

// A widget that keeps a 16:9 picture for its width. The page's scrolled column does not ask
// for a height for its width, so it fixes its own height whenever its width changes.
class SixteenByNine : public QWidget {
public:
    explicit SixteenByNine(QWidget *parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Gives the box a height of 360 before its first resize, as the fixed vertical policy
        // would otherwise leave it without a useful one.
        setFixedHeight(heightForWidth(640));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        setFixedHeight(heightForWidth(width()));
    }
};

} // namespace

InlinePlayer::InlinePlayer(LibraryItem item, Playback *playback, YouTubeController *youtube, QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_playback(playback)
    , m_youtube(youtube)
{
    setObjectName(QStringLiteral("InlinePlayer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // An item with a media kind plays in the shared player, even when it also has a
    // video-service link.
    if (m_item.mediaKind) {
        // Setting m_media also tells the destructor which side does the release: this child does
        // it in its own destructor, which runs after the body of ~InlinePlayer.
        m_media = new MediaPlayer(m_item, playback, youtube, this);
        connect(m_media, &MediaPlayer::loadFailed, this, &InlinePlayer::loadFailed);
        layout->addWidget(m_media);
        return;
    }
    if (const std::optional<QString> videoId = videoServiceId(m_item)) {
        auto *box = new SixteenByNine(this);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(new YouTubeEmbed(*videoId, m_item.userItemId, youtube, box));
        layout->addWidget(box);
    }
}

InlinePlayer::~InlinePlayer()
{
    // The media player lets the shared players go itself.
    if (!m_media && m_youtube) {
        m_youtube->releaseIfIdle(m_item.userItemId);
    }
}

std::optional<QString> InlinePlayer::videoServiceId(const LibraryItem &item)
{
    const QUrl url(item.url);
    const QString host = url.host().toLower();
    if (host == QLatin1String("youtu.be")) {
        // The path starts with a slash, so section 0 is empty and section 1 is the id: "/abc/x"
        // gives "abc". A bare "/" gives an empty string, which counts as no id.
        const QString id = url.path().section(QLatin1Char('/'), 1, 1);
        return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    }
    // The leading dot in the suffix matters: "m.youtube.com" passes, while "notyoutube.com" does
    // not.
    if (host != QLatin1String("youtube.com") && !host.endsWith(QLatin1String(".youtube.com"))) {
        return std::nullopt;
    }
    const QString v = QUrlQuery(url).queryItemValue(QStringLiteral("v"));
    if (!v.isEmpty()) {
        return v;
    }
    // Empty parts are skipped, so "/embed/abc" becomes "embed", "abc" and yields "abc". With just
    // "/embed" there is no second piece, and the result is no id.
    const QStringList pieces = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() >= 2 && (pieces.at(0) == QLatin1String("embed") || pieces.at(0) == QLatin1String("shorts"))) {
        return pieces.at(1);
    }
    return std::nullopt;
}

MediaPlayerPortImpl &MediaPlayerPortImpl::shared()
{
    static MediaPlayerPortImpl port;
    return port;
}

QWidget *MediaPlayerPortImpl::makeInlinePlayer(const LibraryItem &item, QWidget *parent)
{
    // Uses the same two tests as the InlinePlayer constructor, so a widget made here has content.
    // Keep the two in step; a null result means there is nothing to play inline.
    if (!item.mediaKind && !InlinePlayer::videoServiceId(item)) {
        return nullptr;
    }
    return new InlinePlayer(item, &Playback::shared(), &YouTubeController::shared(), parent);
}

void MediaPlayerPortImpl::setInlineVisible(const QString &itemId, bool visible)
{
    // Both players are checked separately, and one that holds another item keeps its visibility
    // unchanged.
    if (Playback::shared().itemId() == itemId) {
        Playback::shared().setInlineVisible(visible);
    }
    if (YouTubeController::shared().activeItemId() == itemId) {
        YouTubeController::shared().setInlineVisible(visible);
    }
}

void MediaPlayerPortImpl::releaseIfIdle(const QString &itemId)
{
    Playback::shared().releaseIfIdle(itemId);
    YouTubeController::shared().releaseIfIdle(itemId);
}

} // namespace quillary
