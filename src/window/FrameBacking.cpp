#include "window/FrameBacking.h"

#include "platform/ProcessMemory.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

namespace quillary {

namespace {

// The window's frame buffer where it is an image in this process's memory; null otherwise.
const QImage *frameImage(QWidget *window)
{
    QBackingStore *store = window->backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    return device && device->devType() == QInternal::Image ? static_cast<const QImage *>(device) : nullptr;
}

} // namespace

FrameBacking::FrameBacking(QWidget *window)
    : m_window(window)
{
}

FrameBacking::~FrameBacking()
{
    waitForThread();
}

bool FrameBacking::mayUseFrame(QEvent::Type type)
{
    switch (type) {
    case QEvent::Expose:
    case QEvent::UpdateRequest:
    case QEvent::Paint:
    case QEvent::Resize:
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::PlatformSurface:
    case QEvent::WinIdChange:
    case QEvent::ScreenChangeInternal:
        return true;
    default:
        return false;
    }
}

void FrameBacking::backFirstFrameAhead()
{
    if (m_thread.joinable() || m_backedFrame) {
        return;
    }
    // Elsewhere (Wayland) the platform makes its buffers as a drawing begins, and has none to
    // hand out before.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen")) {
        return;
    }
    QWindow *handle = m_window->windowHandle();
    QBackingStore *store = m_window->backingStore();
    if (!handle || !store) {
        return;
    }
    // The size the first drawing would make it; that drawing then finds it made, so the whole
    // window is marked for it as a new buffer would have it.
    store->resize(m_window->size());
    const QImage *frame = frameImage(m_window);
    if (!frame || frame->sizeInBytes() <= 0) {
        return;
    }
    m_window->update();
    m_backedFrame = frame->constBits();
    // Whatever could draw into, replace or free the buffer, on the window's side or its native
    // window's, waits for the thread first.
    m_window->installEventFilter(this);
    handle->installEventFilter(this);
    m_nativeWindow = handle;
    m_thread = std::thread([bits = frame->constBits(), size = frame->sizeInBytes()] { prefaultForWriting(bits, size); });
}

void FrameBacking::waitForThread()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_nativeWindow) {
        m_window->removeEventFilter(this);
        m_nativeWindow->removeEventFilter(this);
        m_nativeWindow = nullptr;
    }
}

void FrameBacking::beforeDrawing()
{
    waitForThread();
    const QImage *frame = frameImage(m_window);
    if (frame && frame->constBits() != m_backedFrame) {
        m_backedFrame = frame->constBits();
        populateForWriting(frame->constBits(), frame->sizeInBytes());
    }
}

bool FrameBacking::eventFilter(QObject *watched, QEvent *event)
{
    if (mayUseFrame(event->type())) {
        waitForThread();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillary
