#pragma once

#include <QObject>

#include <functional>

namespace quillary {

// A call that start-up puts off until something has been drawn: it runs once, from the event
// loop, when `runNextTurn` is called or, failing that, after a moment all the same (a window
// that is hidden or minimised draws nothing soon). It goes with its parent and deletes itself
// once it has run.
class OnceLater : public QObject {
public:
    OnceLater(QObject *parent, std::function<void()> run);

    // Runs the call from the event loop's next turn: a paint event comes before its drawing,
    // and what is queued then runs after it.
    void runNextTurn();

private:
    void runOnce();

    std::function<void()> m_run;
};

} // namespace quillary
