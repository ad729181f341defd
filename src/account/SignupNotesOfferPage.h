#pragma once

#include <QWidget>

class QAbstractButton;

namespace quillary {

class AppModel;
class SignupNotesOverlay;
class SignupPrimary;
class SignupWelcomeModel;

// "Would you like to import your Apple Notes?": stages notes for this sign-up or moves on.
// The first flow's page also has "← Back".
class SignupNotesOfferPage : public QWidget {
    Q_OBJECT
public:
    SignupNotesOfferPage(SignupWelcomeModel &model, AppModel *appModel, QWidget *parent = nullptr);

    [[nodiscard]] QAbstractButton *backButton() const { return m_back; }
    [[nodiscard]] SignupPrimary *primary() const { return m_primary; }
    [[nodiscard]] QAbstractButton *laterButton() const { return m_later; }
    [[nodiscard]] SignupNotesOverlay *overlay() const { return m_overlay; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    SignupWelcomeModel &m_model;
    QAbstractButton *m_back = nullptr;
    SignupPrimary *m_primary = nullptr;
    QAbstractButton *m_later = nullptr;
    SignupNotesOverlay *m_overlay = nullptr;
};

} // namespace quillary
