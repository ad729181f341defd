#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quillary {

class AudioDock;
class PlayerHost;
class FloatingCard;
class AppModel;
class Playback;
class YouTubeController;
class YouTubeHost;

// The floating surfaces over the library page: the video card and the embedded-video card in
// the bottom-trailing corner (sharing one offset), and the audio dock at the bottom centre.
// Decides when each shows, keeps both players' docked flags in line with their cards and runs
// the close and tap actions. The frame calls refresh() when the selection or the item chat
// changes.
class PlayerSurfaces : public QObject {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 300;
    static constexpr int kCardHeight = 168;
    static constexpr int kCardPadding = 24;
    static constexpr int kDockBottomPadding = 20;

    struct Inputs {
        std::function<std::optional<QString>()> selectedId;
        std::function<bool()> itemChatOpen;
        // Selects an item in the library (the dock's open-item action).
        std::function<void(const QString &)> openItem;
        // The detail pane the card and the dock are laid over; the whole frame unless set.
        std::function<QWidget *()> pane;
    };

    PlayerSurfaces(QWidget *frame, Playback *playback, YouTubeController *youtube, Inputs inputs);
    // The surfaces of the shared players over a library page, following the model's selection
    // and item chat, laid over the page's detail pane (pane, when given).
    static PlayerSurfaces *attachToLibrary(QWidget *frame, AppModel *model, std::function<QWidget *()> pane = {});
    ~PlayerSurfaces() override;

    void refresh();

    bool videoCardShown() const;
    bool youTubeCardShown() const;
    bool audioDockShown() const;
    QSizeF miniOffset() const { return m_offset; }
    FloatingCard *videoCard() const { return m_videoCard; }
    FloatingCard *youTubeCard() const { return m_youTubeCard; }
    AudioDock *audioDock() const { return m_dock; }
    // The detail pane's rectangle in the frame.
    QRect paneRect() const;
    // The area the cards stay in: the pane, less the item chat's column while it is open.
    QRectF cardBounds() const;

    // The close and tap actions, as the cards run them.
    void closeMini();
    void closeYouTubeMini();
    void tapVideoCard();
    void tapYouTubeCard();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool sameItem(const std::optional<QString> &itemId) const;
    void applyOffset(QSizeF base, QSizeF translation);
    void place();
    void syncYouTubeCard();

    QPointer<QWidget> m_frame;
    QPointer<QWidget> m_watchedPane;
    QPointer<Playback> m_playback;
    QPointer<YouTubeController> m_youtube;
    Inputs m_inputs;
    QSizeF m_offset{0, 0};
    PlayerHost *m_videoHost = nullptr;
    FloatingCard *m_videoCard = nullptr;
    FloatingCard *m_youTubeCard = nullptr;
    YouTubeHost *m_youTubeHost = nullptr;
    QString m_youTubeHostVideo;
    AudioDock *m_dock = nullptr;
    bool m_refreshing = false;
    std::optional<bool> m_videoCondition;
    std::optional<bool> m_embeddedCondition;
};

} // namespace quillary
