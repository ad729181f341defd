#pragma once

#include "import/NotesImporter.h"
#include "app/ui/SheetLayer.h"

#include <QFileDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;

namespace quillary {

class AppModel;
class ImportChooseStep;

// The Apple Notes import over the window: a card on a dimmed backdrop with the header and
// the view of the importer's current step. The sheet owns one importer, made with the
// staging context it was given (none in the signed-in window: the notes go to the library),
// starts it the first time it is on screen, and stops its work when it goes. The presenter
// decides when the sheet is shown and supplies `close`; the sheet never removes itself, and
// nothing closes it while notes are importing. Main thread only.
class ImportSheet : public SheetLayer {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 820;
    static constexpr int kCardHeight = 620;

    ImportSheet(AppModel *model, std::function<void()> close, QWidget *parent = nullptr);
    ImportSheet(AppModel *model, std::optional<AppleNotesImporter::SignupStagingContext> signup,
                std::function<void()> close, QWidget *parent = nullptr);
    ~ImportSheet() override;

    AppleNotesImporter *importer() const { return m_importer.get(); }
    QWidget *card() const { return m_card; }
    // Hidden while notes are importing.
    QAbstractButton *closeButton() const { return m_closeButton; }
    // The view of the current step (ImportAccessStep, ImportScanningStep, ImportChooseStep,
    // ImportProgressStep, ImportResultsStep or ImportStagedStep).
    QWidget *stepContent() const { return m_stepContent; }
    template <typename View>
    View *stepAs() const
    {
        return qobject_cast<View *>(m_stepContent.data());
    }
    ImportChooseStep *chooseStep() const;
    // The file dialog of "Choose file…" while it is open.
    QFileDialog *fileDialog() const { return m_dialog; }

    // False while notes are importing: nothing closes the sheet then.
    bool canClose() const;
    // Closes unless notes are importing.
    void requestClose();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Closes unless notes are importing.
    void escapePressed() override { requestClose(); }
    // Notes importing: a request from outside the window waits for them.
    bool holdsUnfinishedWork() const override { return !canClose(); }
    void mousePressEvent(QMouseEvent *event) override;

private:
    void syncStep();
    void chooseFile();
    void openInLibrary();
    static QCoro::Task<void> showInLibrary(QPointer<AppModel> model, QString itemId);

    QPointer<AppModel> m_model;
    std::function<void()> m_close;
    std::unique_ptr<AppleNotesImporter> m_importer;
    QWidget *m_card = nullptr;
    QAbstractButton *m_closeButton = nullptr;
    QWidget *m_stepArea = nullptr;
    QWidget *m_stepView = nullptr;
    QPointer<QWidget> m_stepContent;
    // The step and kind of view shown, to rebuild only when it changes.
    std::optional<AppleNotesImporter::Step> m_shownStep;
    bool m_begun = false;
    QPointer<QFileDialog> m_dialog;
};

} // namespace quillary
