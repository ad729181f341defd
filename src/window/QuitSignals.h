#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace quillary {

// The desktop ends the application with a signal: a logout, a shutdown or `systemctl --user
// stop` sends SIGTERM, a closing terminal SIGHUP, Ctrl+C in it SIGINT. Left to their default
// action they end the process at once, the pages unfinished and their last words unsaved. From
// construction on, each of them runs `quit` on the main thread instead, once: the handler only
// writes a byte into a socket pair, which a notifier of this thread reads. `quit` asks the
// windows to close as Quit does; where that does not begin the application's end (a window
// refused, none was open), the event loop is ended all the same on the next turn, since the
// desktop will not wait. Either way the application's usual end follows (its pages' final
// saves waited for). The default actions come back when it goes.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void()> quit, QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // Whether the handlers are in place (a socket pair could be made).
    [[nodiscard]] bool watching() const { return m_notifier != nullptr; }

private:
    void readSignals();

    std::function<void()> m_quit;
    int m_ends[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    // A signal was taken; the application's loop began to end.
    bool m_signalled = false;
    bool m_ending = false;
};

} // namespace quillary
