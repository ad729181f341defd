#pragma once

#include <QWidget>

class QAbstractButton;

namespace quillary {

class AppModel;
class SignupNotesOverlay;
class SignupPrimary;
class SignupWelcomeModel;

// The last page of both flows: "Welcome to Quillary". "Enter" delivers the staged notes and
// opens the library; the import can be reviewed once more before.
class SignupWelcomePage : public QWidget {
    Q_OBJECT
public:
    SignupWelcomePage(SignupWelcomeModel &model, AppModel *appModel, QWidget *parent = nullptr);

    [[nodiscard]] QAbstractButton *reviewButton() const { return m_review; }
    [[nodiscard]] SignupPrimary *primary() const { return m_primary; }
    [[nodiscard]] SignupNotesOverlay *overlay() const { return m_overlay; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    SignupWelcomeModel &m_model;
    QAbstractButton *m_review = nullptr;
    SignupPrimary *m_primary = nullptr;
    SignupNotesOverlay *m_overlay = nullptr;
};

// The app icon in cream ("onboarding-icon-cream"), fitted into its frame.
class SignupCreamIcon : public QWidget {
    Q_OBJECT
public:
    explicit SignupCreamIcon(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quillary
