#pragma once

#include <QObject>

namespace quillary {

// The one embedded video player; as small as the window's use of it.
class MacYouTubeController : public QObject {
    Q_OBJECT
public:
    explicit MacYouTubeController(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    static MacYouTubeController &shared()
    {
        static MacYouTubeController *instance = new MacYouTubeController;
        return *instance;
    }

    bool playing() const { return m_playing; }
    void setPlaying(bool playing) { m_playing = playing; }
    bool docked() const { return m_docked; }
    void setDocked(bool docked) { m_docked = docked; }
    void pause() { m_playing = false; }

private:
    bool m_playing = false;
    bool m_docked = false;
};

} // namespace quillary
