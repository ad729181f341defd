#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace quillary {

class AppleNotesImporter;
class ImportNoteListModel;

// The import sheet's choose step: the summary, the two selection buttons and the search
// above the notes listed by folder, and below them the two options, the skipped count and
// Import. Every control writes into the importer; the step shows the importer's fields and
// keeps none of its own. Main thread only.
class ImportChooseStep : public QWidget {
    Q_OBJECT
public:
    explicit ImportChooseStep(AppleNotesImporter *importer, QWidget *parent = nullptr);

    QLabel *summary() const { return m_summary; }
    QPushButton *selectNewAndChangedButton() const { return m_selectNew; }
    QPushButton *selectNoneButton() const { return m_selectNone; }
    QLineEdit *searchField() const { return m_search; }
    QLabel *errorLine() const { return m_error; }
    QListView *list() const { return m_list; }
    ImportNoteListModel *listModel() const { return m_model; }
    QCheckBox *keepFoldersBox() const { return m_keepFolders; }
    QCheckBox *matchDatesBox() const { return m_matchDates; }
    QLabel *skippedLine() const { return m_skipped; }
    QPushButton *importButton() const { return m_import; }

private:
    void refresh();

    QPointer<AppleNotesImporter> m_importer;
    ImportNoteListModel *m_model = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_selectNew = nullptr;
    QPushButton *m_selectNone = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_error = nullptr;
    QListView *m_list = nullptr;
    QCheckBox *m_keepFolders = nullptr;
    QCheckBox *m_matchDates = nullptr;
    QLabel *m_skipped = nullptr;
    QPushButton *m_import = nullptr;
};

} // namespace quillary
