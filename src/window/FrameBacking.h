#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <thread>

class QWidget;

namespace quillary {

// Backs a top-level window's frame buffer for writing before the window draws into it. A buffer
// nothing has written yet would be faulted in one page at a time as the drawing reaches it, a
// good part of a frame's time where faults are dear (virtual machines). The first buffer is made
// when the window is shown and backed on a thread while the window waits for the display to
// expose it; one made later (for a new size) is backed in place just before the drawing.
class FrameBacking : public QObject {
public:
    explicit FrameBacking(QWidget *window);
    ~FrameBacking() override;
    FrameBacking(const FrameBacking &) = delete;
    FrameBacking &operator=(const FrameBacking &) = delete;

    // From the window's first showing, once its native window exists. Only where the platform's
    // buffer can be made before the first drawing (X11, and the offscreen platform of tests).
    void backFirstFrameAhead();
    // From the window's paint event, before it draws.
    void beforeDrawing();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Events after which the buffer may be drawn into, replaced or freed: while the thread runs,
    // it is waited for before the window or its native window handles one.
    static bool mayUseFrame(QEvent::Type type);
    void waitForThread();

    QWidget *m_window;
    // The native window filtered while the thread runs (the window itself is filtered too).
    QPointer<QObject> m_nativeWindow;
    std::thread m_thread;
    // The buffer last backed, so each is backed once.
    const uchar *m_backedFrame = nullptr;
};

} // namespace quillary
