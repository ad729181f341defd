#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace quillary {

class FolderMovePanelState;

// The folder move panel: "Library", a rule, then the folder tree; the item's own folder is
// highlighted with a check mark. Every choice closes the panel. Main thread only.
class FolderMovePanelView : public QWidget {
    Q_OBJECT
public:
    FolderMovePanelView(FolderMovePanelState *state, std::function<void()> close, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    FolderMovePanelState *m_state;
    std::function<void()> m_close;
    QVBoxLayout *m_rows;
};

} // namespace quillary
