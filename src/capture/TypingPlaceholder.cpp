/*
 * Cycles through the example hints as a state machine driven by one clock timer. Each step changes
 * the text or the stage and schedules the next, so one step at most is pending. Pausing cancels
 * that step and keeps the rest of its wait for resuming.
 */
#include "TypingPlaceholder.h"

#include "platform/Clock.h"
#include "platform/Graphemes.h"

#include <algorithm>

namespace quillary {

TypingPlaceholder::TypingPlaceholder(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    m_bounds = Graphemes::ends(examples().at(0));
    // The first character shows at once, the next after one character's pause.
    step();
}

TypingPlaceholder::~TypingPlaceholder()
{
    // The pending callback captures this, so it must not outlive the object.
    if (m_timer) {
        m_clock.cancel(m_timer);
    }
}

const QStringList &TypingPlaceholder::examples()
{
    static const QStringList list{
        QStringLiteral("Paste the YouTube video you just watched…"),
        QStringLiteral("Record your next meeting…"),
        QStringLiteral("The article you've had open in a tab for days…"),
        QStringLiteral("A lecture, an interview, a deep dive…"),
    };
    return list;
}

void TypingPlaceholder::setText(const QString &text)
{
    if (m_text != text) {
        m_text = text;
        Q_EMIT textChanged(m_text);
    }
}

void TypingPlaceholder::setRunning(bool running)
{
    if (running == m_running) {
        return;
    }
    m_running = running;
    if (!running) {
        m_leftMs = 0;
        if (m_timer) {
            // Paused at 980 with a step due at 1000, 20 ms are left; an overdue step leaves 0, not
            // a negative delay.
            m_leftMs = std::max<qint64>(0, m_dueMs - m_clock.monotonicMs());
            m_clock.cancel(m_timer);
            m_timer = 0;
        }
        return;
    }
    schedule(m_leftMs);
}

void TypingPlaceholder::schedule(qint64 delayMs)
{
    m_dueMs = m_clock.monotonicMs() + delayMs;
    m_timer = m_clock.schedule(delayMs, [this] {
        m_timer = 0;
        step();
    });
}

void TypingPlaceholder::step()
{
    const QString &hint = examples().at(m_index);
    switch (m_stage) {
    case Stage::typing:
        if (m_typed < m_bounds.size()) {
            ++m_typed;
            // Cutting at a grapheme's end keeps surrogate pairs and combined characters whole.
            setText(hint.left(m_bounds.at(m_typed - 1)));
            if (m_typed == m_bounds.size()) {
                m_stage = Stage::holding;
            }
            schedule(kCharacterMs);
            return;
        }
        m_stage = Stage::holding;
        schedule(0);
        return;
    case Stage::holding:
        // The stage is set before the wait and acted on after it: a full hint shows for 28 + 2600
        // ms, then gap clears it.
        m_stage = Stage::gap;
        schedule(kHoldMs);
        return;
    case Stage::gap:
        setText(QString());
        m_index = (m_index + 1) % static_cast<int>(examples().size());
        m_bounds = Graphemes::ends(examples().at(m_index));
        m_typed = 0;
        m_stage = Stage::typing;
        schedule(kGapMs);
        return;
    }
}

} // namespace quillary
