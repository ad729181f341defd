#include "MacMediaPlayerPort.h"

#include "media/MacAVHost.h"
#include "media/MacPlayback.h"
#include "media/MacYouTubeController.h"

#include <QUrlQuery>
#include <QVBoxLayout>

namespace quillary {

namespace {

constexpr int InlineAudioHeight = 40;

// A widget that keeps a 16:9 picture for its width.
class SixteenByNine : public QWidget {
public:
    using QWidget::QWidget;
    bool hasHeightForWidth() const override { return true; }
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
    if (const std::optional<QString> videoId = videoServiceId(m_item)) {
        m_embedded = true;
        auto *box = new SixteenByNine(this);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(new MacYouTubeEmbed(*videoId, m_item.userItemId, youtube, box));
        layout->addWidget(box);
        return;
    }
    const bool video = m_item.mediaKind == QLatin1String("video");
    QWidget *box = video ? new SixteenByNine(this) : new QWidget(this);
    if (!video) {
        box->setFixedHeight(InlineAudioHeight);
    }
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(new MacAVHost(playback, MacAVHost::Role::inlinePlayer, box));
    layout->addWidget(box);
}

MacInlinePlayer::~MacInlinePlayer()
{
    if (m_playback) {
        m_playback->releaseIfIdle(m_item.userItemId);
    }
    if (m_youtube) {
        m_youtube->releaseIfIdle(m_item.userItemId);
    }
}

std::optional<QString> MacInlinePlayer::videoServiceId(const LibraryItem &item)
{
    const QUrl url(item.url);
    const QString host = url.host().toLower();
    if (host == QLatin1String("youtu.be")) {
        const QString id = url.path().section(QLatin1Char('/'), 1, 1);
        return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    }
    if (host != QLatin1String("youtube.com") && !host.endsWith(QLatin1String(".youtube.com"))) {
        return std::nullopt;
    }
    const QString v = QUrlQuery(url).queryItemValue(QStringLiteral("v"));
    if (!v.isEmpty()) {
        return v;
    }
    const QStringList pieces = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() >= 2 && (pieces.at(0) == QLatin1String("embed") || pieces.at(0) == QLatin1String("shorts"))) {
        return pieces.at(1);
    }
    return std::nullopt;
}

void MacInlinePlayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_embedded && !m_loadStarted) {
        m_loadStarted = true;
        startLoad();
    }
}

void MacInlinePlayer::startLoad()
{
    if (!m_playback) {
        return;
    }
    // The answer arrives later; the view may be gone by then.
    QPointer<MacInlinePlayer> self(this);
    QCoro::Task<QMediaPlayer *> loading = m_playback->load(m_item);
    loading.then([self](QMediaPlayer *player) {
        if (self && !player) {
            Q_EMIT self->loadFailed();
        }
    });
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
