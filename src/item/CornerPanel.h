#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillary {

class CornerPanelShare;
class PanelRowButton;

// The item page's corner panel: Export (Markdown…) and Share Link (create, copy, disable),
// drawn from a CornerPanelShare that the page owns. Main thread only.
class CornerPanel : public QWidget {
    Q_OBJECT
public:
    CornerPanel(CornerPanelShare *share, std::function<void()> exportMarkdown, std::function<void()> close,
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
