#pragma once

#include <QPlainTextEdit>

namespace quillary {

class EditableItemTitle;

// The item page's heading, edited in place: display face 32 points medium, no border or
// background, 1 to 4 lines (longer text scrolls), 12 points above and below. It forwards the
// field's events to its EditableItemTitle. Main thread only.
class EditableItemTitleView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit EditableItemTitleView(EditableItemTitle *title, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The lines the text wraps into at the field's present width.
    [[nodiscard]] int wrappedLines() const;
    void fitHeight();

    EditableItemTitle *m_title;
    bool m_syncing = false;
};

} // namespace quillary
