/*
 * Chooses how an item plays on its page and passes page events to the shared players.
 * makeInlinePlayer refuses items that have neither a media kind nor a recognised video link; for
 * the rest, MacInlinePlayer embeds a media player or a 16:9 video embed. The port's other calls
 * address the players by item id.
 */
#include "MacMediaPlayerPort.h"

#include "media/MacMediaPlayer.h"
#include "media/MacPlayback.h"
#include "media/MacYouTubeController.h"

#include <QUrlQuery>
#include <QVBoxLayout>

namespace quillary {

namespace {

// A widget that keeps a 16:9 picture for its width.
class SixteenByNine : public QWidget {
public:
    using QWidget::QWidget;
    bool hasHeightForWidth() const override { return true; }
    // Multiplying first matters in integer arithmetic, as 9 / 16 alone would be 0. A width of 560
    // gives 315; fractions are dropped, so 100 gives 56.
    int heightForWidth(int width) const override { return width * 9 / 16; }
};

} // namespace

MacInlinePlayer::MacInlinePlayer(LibraryItem item, MacPlayback *playback, MacYouTubeController *youtube, QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_playback(playback)
    , m_youtube(youtube)
{
    setObjectName(QStringLiteral("MacInlinePlayer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // An item with a media kind plays in the shared player, even when it also has a
    // video-service link.
    if (m_item.mediaKind) {
        // The parameter was moved from in the initializer list, so m_item is the one to read here.
        m_media = new MacMediaPlayer(m_item, playback, youtube, this);
        connect(m_media, &MacMediaPlayer::loadFailed, this, &MacInlinePlayer::loadFailed);
        layout->addWidget(m_media);
        return;
    }
    if (const std::optional<QString> videoId = videoServiceId(m_item)) {
        auto *box = new SixteenByNine(this);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(new MacYouTubeEmbed(*videoId, m_item.userItemId, youtube, box));
        layout->addWidget(box);
    }
}

MacInlinePlayer::~MacInlinePlayer()
{
    // The media player lets the shared players go itself.
    if (!m_media && m_youtube) {
        m_youtube->releaseIfIdle(m_item.userItemId);
    }
}

// Tests the short host first, then the v query value, then the path, so v wins on a link that has
// both.
std::optional<QString> MacInlinePlayer::videoServiceId(const LibraryItem &item)
{
    const QUrl url(item.url);
    const QString host = url.host().toLower();
    if (host == QLatin1String("youtu.be")) {
        // The path starts with a slash, so section 0 is empty and section 1 is the id: "/abc/x"
        // gives "abc".
        const QString id = url.path().section(QLatin1Char('/'), 1, 1);
        return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    }
    // The leading dot in the suffix lets "m.youtube.com" through but not "notyoutube.com".
    if (host != QLatin1String("youtube.com") && !host.endsWith(QLatin1String(".youtube.com"))) {
        return std::nullopt;
    }
    const QString v = QUrlQuery(url).queryItemValue(QStringLiteral("v"));
    if (!v.isEmpty()) {
        return v;
    }
    const QStringList pieces = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "/shorts/abc" splits into "shorts" and "abc"; a path with no second piece has no id.
    if (pieces.size() >= 2 && (pieces.at(0) == QLatin1String("embed") || pieces.at(0) == QLatin1String("shorts"))) {
        return pieces.at(1);
    }
    return std::nullopt;
}

MacMediaPlayerPort &MacMediaPlayerPort::shared()
{
    static MacMediaPlayerPort port;
    return port;
}

QWidget *MacMediaPlayerPort::makeInlinePlayer(const LibraryItem &item, QWidget *parent)
{
    if (!item.mediaKind && !MacInlinePlayer::videoServiceId(item)) {
        return nullptr;
    }
    return new MacInlinePlayer(item, &MacPlayback::shared(), &MacYouTubeController::shared(), parent);
}

// Each player is told only if this item is its current one, so a page for another item cannot
// change its visibility.
void MacMediaPlayerPort::setInlineVisible(const QString &itemId, bool visible)
{
    if (MacPlayback::shared().itemId() == itemId) {
        MacPlayback::shared().setInlineVisible(visible);
    }
    if (MacYouTubeController::shared().activeItemId() == itemId) {
        MacYouTubeController::shared().setInlineVisible(visible);
    }
}

void MacMediaPlayerPort::releaseIfIdle(const QString &itemId)
{
    MacPlayback::shared().releaseIfIdle(itemId);
    MacYouTubeController::shared().releaseIfIdle(itemId);
}

} // namespace quillary
