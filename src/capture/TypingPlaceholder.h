#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace quillary {

class Clock;

// Types the save bar's example hints one character at a time, holds each, clears it and goes
// on with the next, for as long as it lives.
class TypingPlaceholder : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kCharacterMs = 28;
    static constexpr qint64 kHoldMs = 2600;
    static constexpr qint64 kGapMs = 350;

    explicit TypingPlaceholder(Clock &clock, QObject *parent = nullptr);
    ~TypingPlaceholder() override;

    static const QStringList &examples();

    const QString &text() const { return m_text; }

    // Paused, the cycle stands still where it is (its clock stops too); resumed, it goes on
    // from there. The save bar pauses it while nobody can be watching, so an idle window
    // does not wake to type.
    void setRunning(bool running);
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    void setText(const QString &text);
    void step();
    void schedule(qint64 delayMs);

    Clock &m_clock;
    QString m_text;
    int m_index = 0;
    // Grapheme boundaries of the hint being typed and how many of them show.
    QList<qsizetype> m_bounds;
    int m_typed = 0;
    enum class Stage { typing, holding, gap } m_stage = Stage::typing;
    int m_timer = 0;
    bool m_running = true;
    // When the pending step is due, and what was left of its wait when paused.
    qint64 m_dueMs = 0;
    qint64 m_leftMs = 0;
};

} // namespace quillary
