#pragma once

#include "settings/UsageDisplay.h"

#include <QWidget>

#include <functional>

namespace quillary {

// The Usage tab: one card per meter in its group's order, a reset line above them and the
// standing totals after a rule; a small spinner while loading; a failure card with "Try
// again". Holds nothing: the window rebuilds it with each new display.
class SettingsUsage : public QWidget {
    Q_OBJECT
public:
    SettingsUsage(UsageDisplay display, std::function<void()> retry, QWidget *parent = nullptr);

    const UsageDisplay &display() const { return m_display; }

private:
    UsageDisplay m_display;
    std::function<void()> m_retry;
};

// The bar of a limited meter: a #1E3957 track at half opacity, filled from the left.
class UsageMeterBar : public QWidget {
    Q_OBJECT
public:
    UsageMeterBar(double fraction, bool full, QWidget *parent = nullptr);
    double fraction() const { return m_fraction; }
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction;
    bool m_full;
};

} // namespace quillary
