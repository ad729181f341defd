#pragma once

#include <QObject>

namespace quillary {

// The one shared media player. Playback itself comes with the media pages; the window only
// stops it when the library page goes away, so this keeps whether it would be playing.
class MacPlayback : public QObject {
    Q_OBJECT
public:
    explicit MacPlayback(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    static MacPlayback &shared()
    {
        static MacPlayback *instance = new MacPlayback;
        return *instance;
    }

    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    bool docked() const { return m_docked; }
    void setDocked(bool docked) { m_docked = docked; }
    void stop()
    {
        m_active = false;
        m_docked = false;
    }

private:
    bool m_active = false;
    bool m_docked = false;
};

} // namespace quillary
