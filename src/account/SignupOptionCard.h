#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;

namespace quillary {

// A full-width answer card: its text and a selection mark on a rounded card. The answer decides
// the selection (setSelected), so a click only reports itself; to assistive technology the card
// is a checkable button whose checked state is the selection. Tab reaches it and Space presses it.
class SignupOptionCard : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 18;
    static constexpr int kMarkSize = 20;

    explicit SignupOptionCard(const QString &title, QWidget *parent = nullptr);

    void setSelected(bool selected);
    // A leading number ("01"), in the accent colour, 14 before the text; 0 shows none.
    void setNumber(int number);
    [[nodiscard]] int number() const { return m_number; }
    [[nodiscard]] bool selected() const { return isChecked(); }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The answer, not the click, changes the selection.
    void nextCheckState() override {}

private:
    [[nodiscard]] QRect textRect(const QRect &card) const;
    [[nodiscard]] int numberWidth() const;

    int m_number = 0;
};

// A response card: a 19-point title in ink over a 15-point text in the page's colour.
[[nodiscard]] QWidget *signupResponseCard(const QString &title, const QString &text, QWidget *parent = nullptr);

// Only the two emphasis marks of a subtitle (*word* in italics, **word** in bold) as rich text;
// everything else, markup included, is shown as written.
[[nodiscard]] QString signupEmphasisHtml(const QString &text);
// A page subtitle in the page's default look, with those two marks turned into emphasis.
[[nodiscard]] QLabel *signupSubtitle(const QString &text, QWidget *parent = nullptr);

} // namespace quillary
