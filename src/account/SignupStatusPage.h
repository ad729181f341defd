#pragma once

#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;

namespace quillary {

// The indeterminate progress indicator of the sign-up screens.
class SignupSpinner : public QWidget {
    Q_OBJECT
public:
    explicit SignupSpinner(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_timer = 0;
    int m_angle = 0;
};

// What a sign-up host shows until its flow is ready: a spinner while it prepares, "Getting
// ready…" or the last failure, and "Try again" and "Back to sign in" while it does not.
class SignupStatusPage : public QWidget {
    Q_OBJECT
public:
    explicit SignupStatusPage(QWidget *parent = nullptr);

    void show(bool preparing, const std::optional<QString> &error);

    [[nodiscard]] QWidget *spinner() const { return m_spinner; }
    [[nodiscard]] QLabel *text() const { return m_text; }
    [[nodiscard]] QAbstractButton *tryAgainButton() const { return m_tryAgain; }
    [[nodiscard]] QAbstractButton *backButton() const { return m_back; }

Q_SIGNALS:
    void tryAgain();
    void backToSignIn();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SignupSpinner *m_spinner = nullptr;
    QLabel *m_text = nullptr;
    QAbstractButton *m_tryAgain = nullptr;
    QAbstractButton *m_back = nullptr;
};

} // namespace quillary
