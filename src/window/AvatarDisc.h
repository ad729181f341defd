#pragma once

#include <QString>
#include <QWidget>

namespace quillary {

// The account's initial on a faint round disc, drawn in the settings button of the rail.
class AvatarDisc : public QWidget {
    Q_OBJECT
public:
    explicit AvatarDisc(QString initial, qreal size = 26, QWidget *parent = nullptr);

    const QString &initial() const { return m_initial; }
    void setInitial(const QString &initial);
    qreal discSize() const { return m_size; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_initial;
    qreal m_size;
};

} // namespace quillary
