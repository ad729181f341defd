#pragma once

#include <QLabel>

namespace quillary {

// The empty chat's large invitation: centred, wrapped only when it must, and then into lines of
// even length, so that no word is left alone on the last line ("…Ask about / it.").
class ChatPromptHeading : public QLabel {
    Q_OBJECT
public:
    explicit ChatPromptHeading(QWidget *parent = nullptr);

    // The invitation as written; text() is it broken into the lines shown.
    void setHeading(const QString &heading);
    [[nodiscard]] const QString &heading() const { return m_heading; }

    // heading broken for width in font: as few lines as plain wrapping needs, each as short as
    // that count allows; unchanged when it fits on one line.
    [[nodiscard]] static QString evenLines(const QString &heading, const QFont &font, int width);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();

    QString m_heading;
};

} // namespace quillary
