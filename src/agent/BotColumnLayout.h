#pragma once

#include <QHash>
#include <QLayout>
#include <QList>

namespace quillary {

// A vertical column for a long conversation: every item takes the full width (or its own
// width, centred, when added with Qt::AlignHCenter) and is measured once per width. An item is
// measured again only when its own layout asks (its widget gets a layout request), so a turn
// that changes lays out alone while the others keep their heights. Main thread only.
class BotColumnLayout : public QLayout {
    Q_OBJECT
public:
    explicit BotColumnLayout(QWidget *parent = nullptr);
    ~BotColumnLayout() override;

    void insertWidget(int index, QWidget *widget, Qt::Alignment alignment = {});
    // Measures this widget's item again at the next layout.
    void markDirty(QWidget *widget);
    // Items measured since the layout was made (for tests and benchmarks).
    [[nodiscard]] int measurements() const { return m_measurements; }

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void invalidate() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Measure {
        int width = -1;
        int height = 0;
    };
    [[nodiscard]] int itemHeight(QLayoutItem *item, int width) const;
    [[nodiscard]] int innerWidth(int width) const;
    void watch(QLayoutItem *item);

    QList<QLayoutItem *> m_items;
    mutable QHash<QLayoutItem *, Measure> m_measures;
    mutable int m_measurements = 0;
};

} // namespace quillary
