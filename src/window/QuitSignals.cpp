#include "QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace quillary {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The socket end the handler writes to; -1 while nobody watches.
std::atomic<int> quitSignalWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

// Only what is safe inside a signal handler: one write, errno kept for the code it interrupted.
// A full socket drops the byte, which changes nothing (one is enough to quit).
void writeQuitSignal(int signal)
{
    const int saved = errno;
    const int end = quitSignalWriteEnd.load(std::memory_order_relaxed);
    if (end >= 0) {
        const char byte = char(signal);
        [[maybe_unused]] const ssize_t written = ::write(end, &byte, 1);
    }
    errno = saved;
}

void setQuitSignalAction(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Calls interrupted on other threads go on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject *parent)
    : QObject(parent)
    , m_quit(std::move(quit))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_ends) != 0) {
        m_ends[0] = m_ends[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_ends[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
    // A quit begun another way (File → Quit, the last window closed) is the one that runs.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { m_ending = true; });
    quitSignalWriteEnd.store(m_ends[0]);
    setQuitSignalAction(&writeQuitSignal);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier) {
        return;
    }
    setQuitSignalAction(SIG_DFL);
    quitSignalWriteEnd.store(-1);
    ::close(m_ends[0]);
    ::close(m_ends[1]);
}

void QuitSignals::readSignals()
{
    char bytes[16];
    while (::read(m_ends[1], bytes, sizeof bytes) > 0) {
    }
    // A second signal while the first one's quit waits for the saves changes nothing; nor
    // does one that comes while the application ends another way.
    if (m_signalled || m_ending) {
        return;
    }
    m_signalled = true;
    m_quit();
    // Queued behind what the closing posted (the quit of the last window closed). Once the
    // application's end has begun, its own loops wait for the saves: this must not end them.
    QMetaObject::invokeMethod(this, [this] {
        if (!m_ending) {
            QCoreApplication::exit(0);
        }
    }, Qt::QueuedConnection);
}

} // namespace quillary
