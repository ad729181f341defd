#pragma once

#include <QLayout>
#include <QWidget>

namespace quillary {

// Lays out the user's chat bubble: the row spans the whole column, the bubble is offered
// `widthFraction` of it, takes at most that, and sits at the top-trailing corner. Only the
// first item counts; further items are ignored. Main thread only.
class UserMessageLayout : public QLayout {
    Q_OBJECT
public:
    explicit UserMessageLayout(qreal widthFraction, QWidget *parent = nullptr);
    ~UserMessageLayout() override;

    [[nodiscard]] qreal widthFraction() const { return m_widthFraction; }

    // The width the bubble takes when offered `offered`: its preferred width, at most the
    // offer (all of the offer when it grows horizontally).
    [[nodiscard]] int bubbleWidth(int offered) const;

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] int count() const override;
    // With an open width: the bubble's preferred width divided by the fraction.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override;

private:
    [[nodiscard]] int bubbleHeight(int bubbleWidth) const;
    [[nodiscard]] int offeredWidth(int width) const;

    qreal m_widthFraction;
    QList<QLayoutItem *> m_items;
};

// The width, in whole pixels, that a word-wrapped label needs to show each line of `text` in
// `font` without wrapping it: the line's advance plus the part of its last glyph that reaches
// past that advance (the tail of a "y"), which the line breaking counts as well.
[[nodiscard]] int unwrappedTextWidth(const QString &text, const QFont &font);

// The row of a user's message: wraps `bubble` in a UserMessageLayout of 0.7.
class UserMessageWidth : public QWidget {
    Q_OBJECT
public:
    explicit UserMessageWidth(QWidget *bubble, QWidget *parent = nullptr);

    static constexpr qreal fraction = 0.7;
};

} // namespace quillary
