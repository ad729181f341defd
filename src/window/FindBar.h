#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillary {

class FindController;
class NotificationBus;

// The floating find bar: the query field, the match status, previous and next, and Done.
// Return steps forward, Shift+Return back, Escape closes; "quillary.mac.find.focus" focuses
// the field with its text selected.
class FindBar : public QWidget {
    Q_OBJECT
public:
    FindBar(FindController &find, NotificationBus &bus, QWidget *parent = nullptr);

    [[nodiscard]] QLineEdit *field() const { return m_field; }
    [[nodiscard]] QLabel *status() const { return m_status; }
    [[nodiscard]] QPushButton *previousButton() const { return m_previous; }
    [[nodiscard]] QPushButton *nextButton() const { return m_next; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void takeKeyboard();

    FindController &m_find;
    QLineEdit *m_field;
    QLabel *m_status;
    QPushButton *m_previous;
    QPushButton *m_next;
};

} // namespace quillary
