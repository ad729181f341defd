#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillary {

class AppleNotesImporter;

// The import sheet's steps other than choosing: the file choice (this system's access
// step), reading, importing (or staging during sign-up), the results and the staged
// results. Each shows the importer's fields and refreshes when they change. Main thread only.

class ImportAccessStep : public QWidget {
    Q_OBJECT
public:
    ImportAccessStep(AppleNotesImporter *importer, std::function<void()> chooseFile, std::function<void()> notNow,
                     QWidget *parent = nullptr);

    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *notNowButton() const { return m_notNow; }
    // The reader's text after a file that could not be read.
    QLabel *errorLine() const { return m_error; }
    // During sign-up, the notes an earlier choice left staged; null when there are none.
    QLabel *stagedEarlierLine() const { return m_stagedEarlier; }

private:
    void refresh();

    QPointer<AppleNotesImporter> m_importer;
    QLabel *m_error = nullptr;
    QLabel *m_stagedEarlier = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_notNow = nullptr;
};

class ImportScanningStep : public QWidget {
    Q_OBJECT
public:
    explicit ImportScanningStep(QWidget *parent = nullptr);
};

class ImportProgressStep : public QWidget {
    Q_OBJECT
public:
    explicit ImportProgressStep(AppleNotesImporter *importer, QWidget *parent = nullptr);

    QLabel *heading() const { return m_heading; }
    // Absent while notes are staged during sign-up.
    QPushButton *stopButton() const { return m_stop; }
    // The bar's filled share, 0 to 1.
    qreal fraction() const;

private:
    void refresh();

    QPointer<AppleNotesImporter> m_importer;
    QLabel *m_heading = nullptr;
    QWidget *m_bar = nullptr;
    QPushButton *m_stop = nullptr;
};

class ImportResultsStep : public QWidget {
    Q_OBJECT
public:
    ImportResultsStep(AppleNotesImporter *importer, std::function<void()> openInLibrary, std::function<void()> done,
                      QWidget *parent = nullptr);

    QLabel *heading() const { return m_heading; }
    // The tally's lines as shown, the limit line last when the run halted.
    QStringList lines() const;
    QLabel *errorLine() const { return m_error; }
    // Absent without an item to open.
    QPushButton *openInLibraryButton() const { return m_open; }
    QPushButton *doneButton() const { return m_done; }
    // Present when notes failed: runs the same selection again.
    QPushButton *tryAgainButton() const { return m_tryAgain; }

private:
    QLabel *m_heading = nullptr;
    QVBoxLayout *m_lines = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_tryAgain = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_done = nullptr;
};

class ImportStagedStep : public QWidget {
    Q_OBJECT
public:
    explicit ImportStagedStep(AppleNotesImporter *importer, QWidget *parent = nullptr);

    QLabel *heading() const { return m_heading; }
    QLabel *body() const { return m_body; }
    // The notes the stage left out, named; null when none was.
    QLabel *leftOut() const { return m_leftOut; }

private:
    QLabel *m_heading = nullptr;
    QLabel *m_body = nullptr;
    QLabel *m_leftOut = nullptr;
};

} // namespace quillary
