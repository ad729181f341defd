#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

namespace quillary {

class Clock;

// The one-phrase progress text of a working agent turn: muted text with a soft highlight
// sweeping through its letters, 1.6 s a pass, set by the clock alone so every line sweeps in
// step. While shown and moving a ~60 Hz timer repaints it; hidden, or with reduced motion, it
// runs no timer and the text stands still. Each new phrase is announced to assistive
// technology as a name change (the best this toolkit offers). Main thread only.
class BotStatusLine : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCycleSeconds = 1.6;
    // Seconds between 1970-01-01 and the 2001-01-01 the sweep counts from.
    static constexpr qint64 kReferenceOffsetSeconds = 978307200;

    explicit BotStatusLine(const QString &phrase, QWidget *parent = nullptr);

    // The sweep's phase, from 0 up to 1, for a time in seconds since 2001-01-01 UTC.
    [[nodiscard]] static double phaseAt(double secondsSinceReference);
    // The left edge of the highlight band for a phase, as a share of the text's width.
    [[nodiscard]] static double bandLeft(double phase) { return 2 * phase - 0.9; }
    static constexpr double kBandWidth = 0.9;

    void setPhrase(const QString &phrase);
    [[nodiscard]] const QString &phrase() const { return m_phrase; }

    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    // Tests read time from their own clock.
    void setClock(Clock *clock) { m_clock = clock; }

    // Whether the frame timer runs.
    [[nodiscard]] bool isAnimating() const { return m_frames.isActive(); }
    // The phase of the last painted frame (none painted yet: -1).
    [[nodiscard]] double paintedPhase() const { return m_paintedPhase; }
    // Phrases announced so far.
    [[nodiscard]] int announcements() const { return m_announcements; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTimer();
    void announce();
    [[nodiscard]] double nowSeconds() const;

    QString m_phrase;
    QString m_announced;
    bool m_everShown = false;
    bool m_reduceMotion = false;
    Clock *m_clock = nullptr;
    QTimer m_frames;
    double m_paintedPhase = -1;
    int m_announcements = 0;
};

} // namespace quillary
