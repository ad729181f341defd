#pragma once

#include "import/ImportSheet.h"

#include <QObject>
#include <QPointer>

namespace quillary {

class AppModel;
class SignupWelcomeModel;

// Shows the Apple Notes import sheet, in staging mode for this sign-up, while the content's
// state asks for it; closing the sheet goes through the model's close. The page sits in a
// column of the sign-up frame, so the sheet covers the window's content instead (as the import
// from the menu does), and goes with the page.
class SignupNotesOverlay : public QObject {
    Q_OBJECT
public:
    SignupNotesOverlay(AppModel *appModel, SignupWelcomeModel &model, QWidget *over);
    ~SignupNotesOverlay() override;

    [[nodiscard]] ImportSheet *sheet() const { return m_sheet; }
    // What the sheet covers: the page's window, below the menu bar of a main window.
    [[nodiscard]] static QWidget *coverFor(QWidget *page);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    AppModel *m_appModel;
    SignupWelcomeModel &m_model;
    QWidget *m_over;
    QPointer<QWidget> m_cover;
    QPointer<ImportSheet> m_sheet;
};

} // namespace quillary
