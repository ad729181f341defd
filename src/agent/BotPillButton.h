#pragma once

#include <QAbstractButton>

namespace quillary {

// The capsule text button of the agent's views: the label in the display face at 13 on no
// fill, a hairline capsule around it. Disabled, it takes no clicks and shows at half opacity.
class BotPillButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit BotPillButton(const QString &title, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
};

} // namespace quillary
