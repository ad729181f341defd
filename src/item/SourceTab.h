#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quillary {

class ItemPageState;
class SourceTabModel;
class TranscriptBlocksView;

// The Source tab: the source text or its speaker turns, Edit and Copy, and the source editor.
class SourceTab : public QWidget {
    Q_OBJECT
public:
    explicit SourceTab(std::shared_ptr<ItemPageState> page, QWidget *parent = nullptr);
    SourceTabModel *model() const { return m_model; }
    TranscriptBlocksView *transcriptView() const { return m_transcript; }

private:
    void showPage(QWidget *page);
    void render();

    std::shared_ptr<ItemPageState> m_page;
    SourceTabModel *m_model;
    QVBoxLayout *m_stack;
    QLabel *m_empty;
    QWidget *m_viewer;
    QPushButton *m_edit;
    QPushButton *m_copy;
    TranscriptBlocksView *m_transcript;
    QWidget *m_editor;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_save;
    QPlainTextEdit *m_text;
    QString m_shownSource;
    qsizetype m_shownBlockCount = -2;
    // The view shows the start of a long text whose whole is still being read.
    bool m_showingStart = false;
};

} // namespace quillary
