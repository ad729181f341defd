#pragma once

#include "app/model/MediaPlayerPort.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace quillary {

class MacPlayback;
class MacYouTubeController;

// The item page's inline media view over the shared players.
class MacInlinePlayer : public QWidget {
    Q_OBJECT
public:
    MacInlinePlayer(LibraryItem item, MacPlayback *playback, MacYouTubeController *youtube, QWidget *parent = nullptr);
    ~MacInlinePlayer() override;

    // The video-service id of a link ("watch?v=", "youtu.be/", "/embed/", "/shorts/"), if any.
    static std::optional<QString> videoServiceId(const LibraryItem &item);

Q_SIGNALS:
    void loadFailed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void startLoad();

    LibraryItem m_item;
    QPointer<MacPlayback> m_playback;
    QPointer<MacYouTubeController> m_youtube;
    bool m_embedded = false;
    bool m_loadStarted = false;
};

// The shared players behind the port the lower layers use.
class MacMediaPlayerPort : public MediaPlayerPort {
public:
    static MacMediaPlayerPort &shared();
    QWidget *makeInlinePlayer(const LibraryItem &item, QWidget *parent) override;
    void setInlineVisible(const QString &itemId, bool visible) override;
    void releaseIfIdle(const QString &itemId) override;
};

} // namespace quillary
