#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillary {

class CornerPanelShare;
class MacPanelRowButton;

// The item page's corner panel: Export (Markdown…) and Share Link (create, copy, disable),
// drawn from a CornerPanelShare that the page owns. Main thread only.
class MacCornerPanel : public QWidget {
    Q_OBJECT
public:
    MacCornerPanel(CornerPanelShare *share, std::function<void()> exportMarkdown, std::function<void()> close,
                   QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    CornerPanelShare *m_share;
    std::function<void()> m_export;
    std::function<void()> m_close;
    QVBoxLayout *m_rows;
};

} // namespace quillary
