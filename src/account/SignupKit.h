#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

// An opaque sRGB colour from components in 0 to 1.
[[nodiscard]] QColor srgb(double red, double green, double blue);

// The one look of every screen before the library opens: a dark palette of seven colours.
namespace SignupColors {
[[nodiscard]] const QColor &background(); // 16, 16, 14
[[nodiscard]] const QColor &ink();        // 255, 248, 227
[[nodiscard]] const QColor &muted();      // 170, 166, 154
[[nodiscard]] const QColor &accent();     // 165, 182, 156
[[nodiscard]] const QColor &fieldFill();  // 25, 27, 24
[[nodiscard]] const QColor &panel();      // 41, 49, 39
[[nodiscard]] const QColor &line();       // 50, 54, 48
} // namespace SignupColors

// The kit's two faces (the display face, regular and medium) at a size in points, with tracking.
[[nodiscard]] QFont signupFont(qreal size, bool medium = false, qreal tracking = 0);
// The system's callout text: the application's font, 16/13 of its size, whether that size is
// given in pixels (as this application sets it) or in points.
[[nodiscard]] QFont signupCalloutFont();

// The text with every whitespace character (line breaks included) removed: what an e-mail or
// password field keeps of whatever is typed or pasted.
[[nodiscard]] QString strippingWhitespace(const QString &text);

// The page headline: regular 35, tracking -1.1, ink, wrapping and never cut.
[[nodiscard]] QLabel *signupHeadline(const QString &text, QWidget *parent = nullptr);
// A body text of a page: regular 17, muted, wrapping (the page's default text).
[[nodiscard]] QLabel *signupBody(const QString &text, QWidget *parent = nullptr);
// A check-marked row: an accent check mark and regular 14 ink at 85 %.
[[nodiscard]] QWidget *signupCheckRow(const QString &text, QWidget *parent = nullptr);

// The brand mark ("onboarding-mark"), fitted into its frame in the given colour.
class SignupMark : public QWidget {
    Q_OBJECT
public:
    SignupMark(QSize frame, const QColor &colour, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
};

// The primary call to action: medium 16 title and an arrow in the background colour on an ink
// capsule, at least 58 high, as wide as its container. No disabled look of its own: a page dims
// it with setOpacity().
class SignupPrimary : public QAbstractButton {
    Q_OBJECT
public:
    explicit SignupPrimary(const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    void setOpacity(qreal opacity);
    [[nodiscard]] qreal opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_opacity = 1.0;
};

// How the sign-up steps draw a primary that cannot act now (the account and e-mail steps).
inline constexpr qreal kDisabledPrimaryOpacity = 0.35;

// The secondary choice: a capsule outlined in the line colour with a regular 16 ink title.
class SignupOutlineButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SignupOutlineButton(const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A plain text button without bezel (the kit's "plain style"), in the given colour and size.
class SignupTextButton : public QAbstractButton {
    Q_OBJECT
public:
    SignupTextButton(const QString &title, const QColor &colour, qreal size, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    // Where the title sits across the button: at its leading edge unless told otherwise.
    void setTextAlignment(Qt::Alignment alignment);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

// "← Back" of a sign-up page, in the muted colour at 13. A page that replaces a focused one
// hands the focus to its first control other than this: the person goes on, not back.
[[nodiscard]] SignupTextButton *signupBackButton(QWidget *parent);
[[nodiscard]] bool isSignupBackButton(const QWidget *widget);

// A text field in the kit's style: regular 22 ink, 17 inside, the field fill in a radius-12
// shape with a 1-point accent border at 40 %. With stripping on, whitespace never enters it.
class SignupField : public QLineEdit {
    Q_OBJECT
public:
    explicit SignupField(const QString &placeholder = {}, QWidget *parent = nullptr);
    void setStripsWhitespace(bool strips);

private:
    bool m_strips = false;
};

// One page: a vertical scroll area whose column (at most 565 wide with its margins of 24, 30
// above and 42 below, 22 between items) is centred.
class SignupPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 565;
    explicit SignupPage(QWidget *parent = nullptr);

    void addWidget(QWidget *widget, Qt::Alignment alignment = {});
    void addSpacing(int points);
    [[nodiscard]] QVBoxLayout *column() const { return m_column; }
    [[nodiscard]] QScrollArea *scrollArea() const { return m_scroll; }

private:
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
};

// The decorative story panel of wide windows.
class SignupStory : public QWidget {
    Q_OBJECT
public:
    explicit SignupStory(QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The frame of a sign-up flow: below 1 of progress a brand bar with a "Sign in" link and a thin
// progress line, then the body row (the story panel when wider than 900) with the page.
class SignupShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 1280;
    static constexpr int kStoryBreakpoint = 900;

    SignupShell(double progress, std::function<void()> signIn, QWidget *content, QWidget *parent = nullptr);

    void setProgress(double progress);
    [[nodiscard]] double progress() const { return m_progress; }
    // Off for a person who is signed in already; on at first.
    void setSignInOffered(bool offered);
    // The brand bar and the progress line show: below 1 of progress.
    [[nodiscard]] bool framed() const;
    // A control of the flow's owner (its account menu) at the end of the brand bar; while the
    // frame shows no brand bar it stands alone in a row of its own at the top. Either way it
    // has its own place above the page and never lies over it. Its owner shows and hides it.
    void setAccessory(QWidget *accessory);
    [[nodiscard]] QWidget *accessoryBar() const { return m_accessoryBar; }
    // "37 percent" for 0.375.
    [[nodiscard]] static QString progressValueText(double progress);
    [[nodiscard]] QWidget *content() const { return m_content; }
    [[nodiscard]] QWidget *brandBar() const { return m_brandBar; }
    [[nodiscard]] QWidget *progressLine() const { return m_progressLine; }
    // The story panel with its margins.
    [[nodiscard]] QWidget *story() const { return m_story; }
    [[nodiscard]] QAbstractButton *signInLink() const { return m_signInLink; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void placeAccessory();

    double m_progress = 0;
    bool m_signInOffered = true;
    std::function<void()> m_signIn;
    QWidget *m_content = nullptr;
    QWidget *m_column = nullptr;
    QWidget *m_brandBar = nullptr;
    QWidget *m_progressLine = nullptr;
    QWidget *m_story = nullptr;
    QAbstractButton *m_signInLink = nullptr;
    QHBoxLayout *m_barRow = nullptr;
    QWidget *m_accessoryBar = nullptr;
    QHBoxLayout *m_accessoryRow = nullptr;
    QPointer<QWidget> m_accessory;
};

// Small pieces the sign-up pages share.
namespace SignupPagePieces {
// The eyebrow above a headline: regular 12, accent, tracking 0.5.
[[nodiscard]] QLabel *eyebrow(const QString &text, QWidget *parent);
// A wrapping plain text in the given size and colour.
[[nodiscard]] QLabel *text(const QString &text, qreal size, const QColor &colour, QWidget *parent);
} // namespace SignupPagePieces

} // namespace quillary
