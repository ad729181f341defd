#pragma once

#include "app/ui/SheetLayer.h"
#include "app/ui/Theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QFont>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillary {

// The system red the settings use for destructive buttons and failure lines, at 90 %.
inline constexpr QColor kSettingsRed{255, 59, 48, 230};

// Paints a widget's rounded outline (radius 16 unless given): the fill over the whole shape,
// the 1-point border inside its edge.
void paintSettingsShape(QWidget *widget, std::optional<QColor> fill, std::optional<QColor> border, qreal radius = 16);

// The framed block of the settings tabs: a column 10 apart, 24 of padding, a #161613 fill of
// radius 16 with a 1-point #232017 border inside it.
class SettingsCard : public QFrame {
    Q_OBJECT
public:
    explicit SettingsCard(QWidget *parent = nullptr);
    QVBoxLayout *column() const { return m_column; }
    void addWidget(QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_column;
};

// A label in the given face and colour; wrapped labels grow to their full height.
QLabel *settingsLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr,
                      bool wrap = false);
// Section title (display 16 medium) and explanation (display 13, muted, wrapped).
QLabel *settingsTitle(const QString &text, QWidget *parent = nullptr);
QLabel *settingsExplanation(const QString &text, QWidget *parent = nullptr);
// The outlined section action button: display 14 medium, 14/7 padding, #3A3526 border, radius 10.
QPushButton *settingsActionButton(const QString &text, QWidget *parent = nullptr);
// A plain text button in a face and colour, no frame.
QPushButton *settingsPlainButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);

// A plain text button underlined in a colour of its own (the settings' links).
class UnderlinedButton : public QAbstractButton {
    Q_OBJECT
public:
    UnderlinedButton(const QString &text, const QFont &font, const QColor &color, const QColor &underline,
                     QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    QColor m_underline;
};

// An alert over the window of its anchor: a title, a message and buttons, in the dark
// palette. It closes itself when a button is pressed, then runs that button's action; Escape
// is its cancel. Only one per window at a time; as a sheet, it holds the keyboard while it is up.
class SettingsAlert : public SheetLayer {
    Q_OBJECT
public:
    enum class Role { normal, destructive, cancel };
    struct Button {
        QString text;
        Role role = Role::normal;
        std::function<void()> action;
    };

    static SettingsAlert *present(QWidget *anchor, const QString &title, const QString &message, QList<Button> buttons);
    // The alert shown over the window of this widget, if any.
    static SettingsAlert *current(QWidget *anchor);

    QString title() const { return m_title; }
    QString message() const { return m_message; }
    // The button with this text; null when there is none.
    QPushButton *button(const QString &text) const;
    // Runs the cancel button, as Escape does.
    void dismiss();

protected:
    void paintEvent(QPaintEvent *event) override;
    // Escape runs the cancel button.
    void escapePressed() override { dismiss(); }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SettingsAlert(QWidget *host, QWidget *anchor, const QString &title, const QString &message, QList<Button> buttons);
    void run(int index);

    // What raised the alert: the alert is its question, and goes (as Cancel) when it goes.
    QPointer<QWidget> m_anchor;

    QString m_title;
    QString m_message;
    QList<Button> m_buttons;
    QList<QPushButton *> m_pushButtons;
    QWidget *m_box = nullptr;
};

} // namespace quillary
