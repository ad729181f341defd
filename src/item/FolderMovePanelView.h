#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace quillary {

class FolderMovePanelState;

// The folder move panel: "Library", a rule, then the folder tree; the item's own folder is
// highlighted with a check mark. Every choice closes the panel, as do Escape and a press anywhere
// else in its window (the page's own catch layer takes presses on the page; this sees those on
// the rest of the window, such as the library list and the folders panel). Main thread only.
class FolderMovePanelView : public QWidget {
    Q_OBJECT
public:
    FolderMovePanelView(FolderMovePanelState *state, std::function<void()> close, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();

    FolderMovePanelState *m_state;
    std::function<void()> m_close;
    QVBoxLayout *m_rows;
};

} // namespace quillary
