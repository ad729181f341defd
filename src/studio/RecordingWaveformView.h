#pragma once

#include "recording/RecordingWaveformModel.h"

#include <QVariantAnimation>
#include <QWidget>

#include <array>

namespace quillary {

// The seven-bar level meter: while active the model's bars (12 to 140 high), otherwise the
// fixed idle heights; bars 8 wide, 12 apart, grown from the middle in a 144 square. Changes
// ease in over a tenth of a second (a fifth when switching between active and idle), at once
// with reduced motion.
class RecordingWaveformView : public QWidget {
    Q_OBJECT
public:
    using Heights = std::array<double, RecordingWaveformModel::kBarCount>;
    // The idle profile of the recording screen.
    static constexpr Heights kScreenIdle{26, 64, 108, 140, 90, 56, 24};

    explicit RecordingWaveformView(QWidget *parent = nullptr);

    void setModel(const RecordingWaveformModel &model);
    void setActive(bool active);
    void setIdle(const Heights &idle);
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }
    [[nodiscard]] bool isActive() const { return m_active; }
    // The heights the bars are heading for, and those drawn now.
    [[nodiscard]] Heights targetHeights() const;
    [[nodiscard]] Heights drawnHeights() const { return m_drawn; }

    [[nodiscard]] QSize sizeHint() const override { return {144, 144}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void moveTo(const Heights &target, int durationMs);

    RecordingWaveformModel m_model;
    bool m_active = false;
    bool m_reduceMotion = false;
    Heights m_idle = kScreenIdle;
    Heights m_drawn = kScreenIdle;
    Heights m_from = kScreenIdle;
    Heights m_to = kScreenIdle;
    QVariantAnimation m_animation;
};

} // namespace quillary
