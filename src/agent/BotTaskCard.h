#pragma once

#include "BotTurn.h"

#include <QLocale>
#include <QTimeZone>
#include <QWidget>


class QLabel;
class QVariantAnimation;

namespace quillary {

class BotStatusLine;

// The filled bar of a task's progress: a 6-high capsule track with the done share filled from
// the left, never past its end. A new share glides there in half a second, or jumps with
// reduced motion.
class BotTaskProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit BotTaskProgressBar(QWidget *parent = nullptr);

    void setProgress(const BotTurn::Progress &progress, bool reduceMotion);
    // The share drawn now (moves while gliding) and the one it heads for.
    double shownFraction() const { return m_shown; }
    double targetFraction() const { return m_target; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_shown = 0;
    double m_target = 0;
    QVariantAnimation *m_glide = nullptr;
};

// The box a turn shows while its run works in the background: "Background task" with the
// count when the service reports one, what the task does or why it waits, the progress bar,
// and that the user may leave. Rebuilt from the turn by its parent with setTurn().
class BotTaskCard : public QWidget {
    Q_OBJECT
public:
    explicit BotTaskCard(const BotTurn &turn, QWidget *parent = nullptr);

    void setTurn(const BotTurn &turn);
    void setReduceMotion(bool reduce);
    // Times in the task line are written in this locale and zone (the system's by default).
    void setTimeFormat(const QLocale &locale, const QTimeZone &zone);

    QString lineText() const;
    bool lineAnimated() const;
    QLabel *countLabel() const { return m_count; }
    BotStatusLine *statusLine() const { return m_statusLine; }
    BotTaskProgressBar *progressBar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void render();

    BotTurn m_turn;
    bool m_reduceMotion = false;
    QLocale m_locale;
    QTimeZone m_zone;
    QLabel *m_count = nullptr;
    QLabel *m_plainLine = nullptr;
    BotStatusLine *m_statusLine = nullptr;
    BotTaskProgressBar *m_bar = nullptr;
};

} // namespace quillary
