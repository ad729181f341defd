#pragma once

#include "account/SignupKit.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace quillary {

class SignupOutlineButton;
class SignupPrimary;

// The two colours of the sign-up palette that the sign-in form uses.
struct SignupPalette {
    // Field labels: #AAA69A.
    [[nodiscard]] static QColor fieldLabel();
    // Field fills: #191B18.
    [[nodiscard]] static QColor fieldFill();
};

// A word-wrapping label in this font and colour.
[[nodiscard]] QLabel *formLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent);

// The filled box a form field sits in: 12 left and right and `verticalInset` above and below
// the field, a fill of radius 12 in the field colour and a hairline of radius 8 inside it. The
// whole box is the field to the pointer: a click anywhere in it goes to the field, at the
// nearest point of its line.
class FieldBox : public QWidget {
    Q_OBJECT
public:
    FieldBox(QWidget *field, int verticalInset, QWidget *parent = nullptr);

    [[nodiscard]] QWidget *field() const { return m_field; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void handToField(QMouseEvent *event);

    QWidget *m_field;
};

// A text link without chrome: display face 13 regular in the muted colour, underlined in the
// strong line colour.
class FormLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FormLinkButton(const QString &text, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The sign-in form shared with native sign-up: brand header, Google button, separator, the
// apple and fields slots, error line, submit button and footer slot, at most 480 wide and
// centred in the screen. It holds no logic: the screen sets its values and answers its
// signals.
class SignupLoginLayout : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kFieldSpacing = 12;

    explicit SignupLoginLayout(QWidget *parent = nullptr);

    void setBusy(bool busy);
    void setGoogleBusy(bool googleBusy);
    void setCanSubmit(bool canSubmit);
    void setError(const std::optional<QString> &error);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool googleBusy() const { return m_googleBusy; }
    [[nodiscard]] bool canSubmit() const { return m_canSubmit; }

    // The slots; the layout takes ownership of the widgets.
    void setApple(QWidget *apple);
    // Stacked left-aligned, 12 apart, disabled while busy.
    void setFields(const QList<QWidget *> &fields);
    void setFooter(QWidget *footer);

    // For the screen's tests and the developer probes.
    [[nodiscard]] QAbstractButton *googleButton() const { return m_google; }
    [[nodiscard]] QAbstractButton *cancelGoogleButton() const { return m_cancelGoogle; }
    [[nodiscard]] QAbstractButton *submitButton() const { return m_submit; }
    [[nodiscard]] QLabel *errorLabel() const { return m_error; }
    [[nodiscard]] QWidget *fieldsBox() const { return m_fields; }
    [[nodiscard]] QWidget *form() const { return m_form; }
    [[nodiscard]] QWidget *brandRow() const { return m_brand; }

Q_SIGNALS:
    void googleRequested();
    // A Google sign-in goes through the browser, whose closed tab the app cannot see, so the
    // waiting form offers to give up.
    void cancelGoogleRequested();
    void submitRequested();

protected:
    // Return anywhere in the form that no field took is the submit button's default action.
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    static void replaceSlot(QWidget *holder, QWidget *content);

    bool m_busy = false;
    bool m_googleBusy = false;
    bool m_canSubmit = false;

    QWidget *m_form = nullptr;
    SignupOutlineButton *m_google = nullptr;
    FormLinkButton *m_cancelGoogle = nullptr;
    QWidget *m_apple = nullptr;
    QWidget *m_fields = nullptr;
    QVBoxLayout *m_fieldsLayout = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_brand = nullptr;
    SignupPrimary *m_submit = nullptr;
    QWidget *m_footer = nullptr;
};

} // namespace quillary
