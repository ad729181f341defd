#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace quillary {

// The small label for dates and section heads: the text font at `size`, shown in capitals
// (the stored text keeps its case), 0.12 × size of letter spacing, digits of one width so
// dates line up. Main thread only.
class Dateline : public QWidget {
    Q_OBJECT
public:
    Dateline(const QString &text, const QColor &color, qreal size, QWidget *parent = nullptr);

    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] const QColor &color() const { return m_color; }
    [[nodiscard]] qreal pointSize() const { return m_size; }
    // The font as drawn: capitals and letter spacing set on it.
    [[nodiscard]] QFont labelFont() const;
    void setText(const QString &text);
    // Whether the label may be narrower than its text, which then ends in "…" (off by default:
    // the label keeps its whole text).
    void setElides(bool elides);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Width of the text as drawn: each digit in a cell as wide as the widest digit.
    [[nodiscard]] qreal textWidth() const;

    QString m_text;
    QColor m_color;
    qreal m_size;
    bool m_elides = false;
};

} // namespace quillary
