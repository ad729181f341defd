#pragma once

#include "import/ImportSheet.h"

#include <QObject>
#include <QPointer>

namespace quillary {

class AppModel;
class SignupWelcomeModel;

// Shows the Apple Notes import sheet, in staging mode for this sign-up, over a page while the
// content's state asks for it; closing the sheet goes through the model's close.
class SignupNotesOverlay : public QObject {
    Q_OBJECT
public:
    SignupNotesOverlay(AppModel *appModel, SignupWelcomeModel &model, QWidget *over);

    [[nodiscard]] ImportSheet *sheet() const { return m_sheet; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    AppModel *m_appModel;
    SignupWelcomeModel &m_model;
    QWidget *m_over;
    QPointer<ImportSheet> m_sheet;
};

} // namespace quillary
