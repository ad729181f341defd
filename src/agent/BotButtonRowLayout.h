#pragma once

#include <QLayout>
#include <QList>

namespace quillary {

// Buttons in one row, centred vertically, when the row fits the width on offer; otherwise one
// left-aligned column. Both directions keep the same spacing. Main thread only.
class BotButtonRowLayout : public QLayout {
    Q_OBJECT
public:
    explicit BotButtonRowLayout(int spacing, QWidget *parent = nullptr);
    ~BotButtonRowLayout() override;

    // The width the buttons need side by side.
    [[nodiscard]] int rowWidth() const;
    // Whether the buttons stand in a row at this width.
    [[nodiscard]] bool fitsRow(int width) const { return rowWidth() <= width; }

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }

private:
    [[nodiscard]] QList<QLayoutItem *> shown() const;
    [[nodiscard]] int columnHeight() const;
    [[nodiscard]] int rowHeight() const;

    int m_gap;
    QList<QLayoutItem *> m_items;
};

} // namespace quillary
