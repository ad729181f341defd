#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;

namespace quillary {

class CreatePaneModel;
class DocumentEditor;

// The Create pane: a prompt box while idle; while the document streams in (and once it is
// made) a dateline, a rule and the read-only preview. Renders a CreatePaneModel that its
// parent owns, so the generation outlives the view. Main thread only.
class CreatePaneView : public QWidget {
    Q_OBJECT
public:
    explicit CreatePaneView(CreatePaneModel *model, QWidget *parent = nullptr);
    ~CreatePaneView() override;

private:
    void refresh();
    void showPreview(const QString &preview, int revision);

    CreatePaneModel *m_model;
    QStackedWidget *m_pages;
    QPlainTextEdit *m_prompt;
    QToolButton *m_create;
    QLabel *m_notice;
    QWidget *m_streamPage;
    QLabel *m_dateline;
    QLabel *m_reading;
    DocumentEditor *m_preview = nullptr;
};

} // namespace quillary
