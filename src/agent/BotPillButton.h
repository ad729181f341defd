#pragma once

#include <QAbstractButton>

namespace quillary {

// The capsule text button of the agent's views: the title on no fill inside a thin outline,
// the whole capsule clickable; disabled, it draws at half opacity and takes no clicks.
// Main thread only.
class BotPillButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit BotPillButton(const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quillary
