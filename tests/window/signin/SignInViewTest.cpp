#include "app/ModelFixture.h"
#include "account/SignupKit.h"
#include "app/ui/UiShots.h"

#include "api/APIError.h"
#include "window/AutofillField.h"
#include "window/SignInView.h"
#include "window/PasswordResetModel.h"
#include "window/PasswordResetSheet.h"
#include "window/SignupLoginLayout.h"
#include "app/ui/Theme.h"
#include "platform/DesktopLinks.h"
#include "platform/QuillaryError.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QTest>
#include <QCoroTimer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace quillary::test {
namespace {

using Phase = AppModel::Phase;

const QString kWrongCredentials = QString::fromLatin1(SessionFlow::kWrongCredentialsText);

// A Google sign-in that waits for the test to finish it, as the browser round trip would.
struct GoogleRound {
    bool started = false;
    bool finished = false;
    // Set as the round hands its end to the screen, which has dealt with it once this is seen.
    bool ended = false;
    std::exception_ptr error;
};

QCoro::Task<void> waitForGoogle(std::shared_ptr<GoogleRound> round)
{
    round->started = true;
    while (!round->finished) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    round->ended = true;
    if (round->error) {
        std::rethrow_exception(round->error);
    }
}

// Takes the URLs the screen hands to the desktop, instead of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

class SignInViewTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        makeScreen();
    }

    void makeScreen(const std::function<void(AppModel::Services &)> &adjust = {})
    {
        m_view.reset();
        m_model.reset();
        AppModel::Services s = services();
        if (adjust) {
            adjust(s);
        }
        m_model = std::make_unique<AppModel>(s);
        m_model->session().setPhase(Phase::signedOut);
        m_view = std::make_unique<SignInView>(m_model.get());
        m_view->resize(1100, 720);
        m_view->show();
    }

    SignupLoginLayout &form() { return *m_view->form(); }
    QAbstractButton &submitButton() { return *form().submitButton(); }

    void type(AutofillField *field, const QString &text) { QTest::keyClicks(field, text); }

    void fill(const QString &email, const QString &password)
    {
        type(m_view->emailField(), email);
        type(m_view->passwordField(), password);
    }

    bool signInRunning() { return m_view->busy(); }

    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<SignInView> m_view;
};

TEST_F(SignInViewTest, StartsEmptyAndIdle)
{
    EXPECT_TRUE(m_view->email().isEmpty());
    EXPECT_TRUE(m_view->password().isEmpty());
    EXPECT_FALSE(m_view->busy());
    EXPECT_FALSE(m_view->googleBusy());
    EXPECT_FALSE(m_view->showingReset());
    EXPECT_EQ(submitButton().text(), QStringLiteral("Sign in"));
    EXPECT_EQ(form().googleButton()->text(), QStringLiteral("Continue with Google"));
    EXPECT_FALSE(form().errorLabel()->isVisible());
    EXPECT_FALSE(form().cancelGoogleButton()->isVisible());
    EXPECT_EQ(m_view->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_LE(form().form()->width(), SignupLoginLayout::kMaxWidth);
}

// The submit button is drawn at half opacity while it is off: its fill is the kit's ink half
// way into the canvas.
TEST_F(SignInViewTest, DisabledSubmitIsDrawnAtHalfOpacity)
{
    const auto fillColour = [this]() {
        QCoreApplication::processEvents();
        // Above the title, inside the capsule's straight edge.
        const QPoint inside = submitButton().mapTo(m_view.get(), QPoint(submitButton().width() / 2, 5));
        return m_view->grab(QRect(inside, QSize(1, 1))).toImage().pixelColor(0, 0);
    };
    const auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    const QColor ink = SignupColors::ink();
    const QColor half((ink.red() + Theme::canvas.red()) / 2, (ink.green() + Theme::canvas.green()) / 2,
                      (ink.blue() + Theme::canvas.blue()) / 2);
    const QColor off = fillColour();
    EXPECT_TRUE(near(off, half)) << off.name().toStdString();
    fill(QStringLiteral("a@example.com"), QStringLiteral("secret"));
    const QColor on = fillColour();
    EXPECT_TRUE(near(on, ink)) << on.name().toStdString();
}

TEST_F(SignInViewTest, DemoSignInThroughTheFieldsReachesTheSignedInPhase)
{
    fill(service().options().demoEmail, service().options().demoPassword);
    ASSERT_TRUE(submitButton().isEnabled());
    QTest::mouseClick(&submitButton(), Qt::LeftButton);

    // While it runs: the submit button says so and nothing can be edited or sent again.
    EXPECT_TRUE(m_view->busy());
    EXPECT_FALSE(m_view->googleBusy());
    EXPECT_EQ(submitButton().text(), QStringLiteral("Signing in\u2026"));
    EXPECT_FALSE(submitButton().isEnabled());
    EXPECT_FALSE(m_view->emailField()->isEnabled());
    EXPECT_FALSE(m_view->passwordField()->isEnabled());
    m_view->submit();
    form().googleButton()->click();
    EXPECT_FALSE(m_view->googleBusy());

    ASSERT_TRUE(waitUntil([&] { return m_model->session().phase() == Phase::signedIn; }));
    ASSERT_TRUE(waitUntil([&] { return !signInRunning(); }));
    EXPECT_EQ(countRequests("POST", "/api/auth/signin"), 1);
    EXPECT_EQ(m_model->session().signInError(), std::nullopt);
    EXPECT_EQ(submitButton().text(), QStringLiteral("Sign in"));
}

TEST_F(SignInViewTest, WrongPasswordShowsTheModelsTextUntilTheNextSignInStarts)
{
    fill(service().options().demoEmail, QStringLiteral("not-the-password"));
    submitButton().click();
    ASSERT_TRUE(waitUntil([&] { return !signInRunning(); }));
    EXPECT_EQ(m_model->session().phase(), Phase::signedOut);
    EXPECT_TRUE(form().errorLabel()->isVisible());
    EXPECT_EQ(form().errorLabel()->text(), kWrongCredentials);

    // Editing does not clear it; the next sign-in does, as it starts.
    type(m_view->passwordField(), QStringLiteral("x"));
    EXPECT_EQ(form().errorLabel()->text(), kWrongCredentials);
    submitButton().click();
    EXPECT_FALSE(form().errorLabel()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !signInRunning(); }));
    EXPECT_EQ(form().errorLabel()->text(), kWrongCredentials);
}

// The form opens with the brand (the mark and the word, two accessible elements) above
// "Welcome back", and its message line is named for what it is.
TEST_F(SignInViewTest, TheFormHasItsBrandRowAndNamesItsMessage)
{
    QWidget *brand = form().brandRow();
    ASSERT_NE(brand, nullptr);
    EXPECT_TRUE(brand->isVisible());
    QLabel *word = nullptr;
    for (QLabel *label : brand->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Quillary")) {
            word = label;
        }
    }
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(brand->findChildren<QWidget *>().size(), 2);
    QLabel *welcome = nullptr;
    for (QLabel *label : form().form()->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Welcome back")) {
            welcome = label;
        }
    }
    ASSERT_NE(welcome, nullptr);
    EXPECT_LT(brand->mapTo(m_view.get(), QPoint()).y() + brand->height(), welcome->mapTo(m_view.get(), QPoint()).y());

    form().setError(QStringLiteral("Wrong email or password."));
    EXPECT_EQ(form().errorLabel()->accessibleName(), QStringLiteral("Sign-in message: Wrong email or password."));
    form().setError(std::nullopt);
    EXPECT_FALSE(form().errorLabel()->isVisible());
    saveUiShot(m_view->grab().toImage(), QStringLiteral("signin-form-brand.png"));
}

// The form wears the sign-up kit: the headline in the kit's headline face, the primary button an
// ink capsule at least 58 high, the Google button a capsule outlined on the page's background,
// not a filled box.
TEST_F(SignInViewTest, TheFormWearsTheSignupKitLook)
{
    QLabel *welcome = nullptr;
    for (QLabel *label : form().form()->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Welcome back")) {
            welcome = label;
        }
    }
    ASSERT_NE(welcome, nullptr);
    const std::unique_ptr<QLabel> headline(signupHeadline(QStringLiteral("Welcome back")));
    EXPECT_EQ(welcome->font(), headline->font());

    fill(QStringLiteral("reader@example.com"), QStringLiteral("secret"));
    ASSERT_TRUE(submitButton().isEnabled());
    QAbstractButton *google = form().googleButton();
    EXPECT_GE(submitButton().height(), 58);
    QImage shot = m_view->grab().toImage();
    const qreal scale = shot.devicePixelRatio();
    const auto colourAt = [&](QWidget *widget, QPoint at) {
        const QPoint p = widget->mapTo(m_view.get(), at);
        return shot.pixelColor(int(p.x() * scale), int(p.y() * scale)).rgb();
    };
    // Above the title, well inside the capsule's straight edge.
    EXPECT_EQ(colourAt(&submitButton(), QPoint(submitButton().width() / 2, 5)), SignupColors::ink().rgb());
    EXPECT_EQ(colourAt(google, QPoint(google->width() / 2, 5)), colourAt(m_view.get(), QPoint(4, 4)));
    // The capsule's corner shows the page behind it.
    EXPECT_EQ(colourAt(&submitButton(), QPoint(2, 2)), colourAt(m_view.get(), QPoint(4, 4)));
    saveUiShot(shot, QStringLiteral("signin-form-kit.png"));
}

TEST_F(SignInViewTest, SubmitIsEnabledOnlyWithBothFieldsAndNoSignInRunning)
{
    struct Case {
        QString email;
        QString password;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {{}, {}, false},
        {QStringLiteral("a@example.com"), {}, false},
        {{}, QStringLiteral("secret"), false},
        // The email field keeps no whitespace, so blanks alone leave it empty.
        {QStringLiteral("   "), QStringLiteral("secret"), false},
        // The password is taken as typed: a blank one counts.
        {QStringLiteral("a@example.com"), QStringLiteral(" "), true},
        {QStringLiteral("a@example.com"), QStringLiteral("secret"), true},
    };
    for (const Case &c : cases) {
        makeScreen();
        fill(c.email, c.password);
        EXPECT_EQ(submitButton().isEnabled(), c.enabled) << c.email.toStdString() << " / " << c.password.toStdString();
    }

    // Busy: filled fields, yet disabled until the sign-in returns.
    makeScreen();
    fill(QStringLiteral("a@example.com"), QStringLiteral("secret"));
    submitButton().click();
    EXPECT_FALSE(submitButton().isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !signInRunning(); }));
    EXPECT_TRUE(submitButton().isEnabled());
}

TEST_F(SignInViewTest, ReturnInThePasswordFieldSubmitsAndInTheEmailFieldDoesNothing)
{
    type(m_view->emailField(), QStringLiteral("a@example.com"));
    QTest::keyClick(m_view->emailField(), Qt::Key_Return);
    EXPECT_FALSE(m_view->busy());
    QTest::keyClick(m_view->emailField(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(m_view->busy());
    EXPECT_EQ(countRequests("POST", "/api/auth/signin"), 0);

    // With the email emptied again the submit button is off, but Return in the password
    // field still sends, and the service's refusal is shown.
    makeScreen();
    QTest::keyClick(m_view->passwordField(), Qt::Key_Return);
    EXPECT_TRUE(m_view->busy());
    ASSERT_TRUE(waitUntil([&] { return !signInRunning(); }));
    EXPECT_EQ(countRequests("POST", "/api/auth/signin"), 1);
    EXPECT_EQ(form().errorLabel()->text(), kWrongCredentials);

    // Return in the demo's password field signs in.
    makeScreen();
    fill(service().options().demoEmail, service().options().demoPassword);
    QTest::keyClick(m_view->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return m_model->session().phase() == Phase::signedIn; }));
}

TEST_F(SignInViewTest, WhitespaceTypedOrPastedIntoTheEmailNeverAppears)
{
    type(m_view->emailField(), QStringLiteral(" de mo@"));
    EXPECT_EQ(m_view->emailField()->text(), QStringLiteral("demo@"));
    EXPECT_EQ(m_view->email(), QStringLiteral("demo@"));
    EXPECT_EQ(m_view->emailField()->cursorPosition(), 5);

    QGuiApplication::clipboard()->setText(QStringLiteral("\texample .com\n\u00a0"));
    m_view->emailField()->paste();
    EXPECT_EQ(m_view->emailField()->text(), QStringLiteral("demo@example.com"));
    EXPECT_EQ(m_view->email(), QStringLiteral("demo@example.com"));

    // A blank typed in the middle keeps the cursor where it was.
    m_view->emailField()->setCursorPosition(4);
    type(m_view->emailField(), QStringLiteral(" "));
    EXPECT_EQ(m_view->emailField()->text(), QStringLiteral("demo@example.com"));
    EXPECT_EQ(m_view->emailField()->cursorPosition(), 4);

    // The password keeps its blanks.
    type(m_view->passwordField(), QStringLiteral(" a b "));
    EXPECT_EQ(m_view->password(), QStringLiteral(" a b "));
}

TEST_F(SignInViewTest, GoogleSignInShowsItsBusyStateAndCanBeGivenUp)
{
    auto round = std::make_shared<GoogleRound>();
    makeScreen([round](AppModel::Services &s) { s.googleSignIn = [round]() { return waitForGoogle(round); }; });
    int cancels = 0;
    m_view->setCancelGoogle([&cancels]() { ++cancels; });

    form().googleButton()->click();
    ASSERT_TRUE(round->started);
    EXPECT_TRUE(m_view->busy());
    EXPECT_TRUE(m_view->googleBusy());
    EXPECT_EQ(form().googleButton()->text(), QStringLiteral("Connecting to Google\u2026"));
    EXPECT_EQ(submitButton().text(), QStringLiteral("Sign in"));
    EXPECT_TRUE(form().cancelGoogleButton()->isVisible());
    // A second click is ignored.
    form().googleButton()->click();

    form().cancelGoogleButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(m_view->busy());
    EXPECT_FALSE(m_view->googleBusy());
    EXPECT_FALSE(form().cancelGoogleButton()->isVisible());

    // The email sign-in started next is not released by the late end of the Google one.
    service().faults().delay(QStringLiteral("POST"), QStringLiteral("/api/auth/signin"), 400);
    fill(QStringLiteral("a@example.com"), QStringLiteral("secret"));
    submitButton().click();
    round->error = std::make_exception_ptr(CancelledError());
    round->finished = true;
    ASSERT_TRUE(waitUntil([&] { return round->ended; }));
    EXPECT_TRUE(m_view->busy());
    EXPECT_EQ(submitButton().text(), QStringLiteral("Signing in\u2026"));
    ASSERT_TRUE(waitUntil([&] { return !signInRunning(); }));
    EXPECT_EQ(countRequests("POST", "/api/auth/signin"), 1);
}

// A window shorter than the form, as a 1200 by 800 screen leaves it with the going-back row
// above and "Cancel" shown while Google runs: the form scrolls, its fields and buttons keep
// their height instead of being squeezed until their text is cut off.
TEST_F(SignInViewTest, AShortWindowScrollsTheFormInsteadOfSqueezingIt)
{
    // Inside a window of that fixed height, as the screen holds the real one.
    QWidget window;
    window.setFixedSize(1100, 560);
    auto *frame = new QVBoxLayout(&window);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_view.get());
    const auto giveBack = qScopeGuard([this] { m_view->setParent(nullptr); });
    window.show();
    form().setGoogleBusy(true);
    ASSERT_TRUE(waitUntil([&] { return form().cancelGoogleButton()->isVisible(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The fields' filled boxes, and the buttons.
    const QList<QWidget *> parts{m_view->emailField()->parentWidget(), m_view->passwordField()->parentWidget(),
                                 form().googleButton(), form().submitButton()};
    for (QWidget *part : parts) {
        EXPECT_GE(part->height(), part->sizeHint().height()) << part->metaObject()->className();
    }
    const auto *area = form().findChild<QAbstractScrollArea *>();
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->verticalScrollBar()->maximum() > 0);
}

TEST_F(SignInViewTest, GoogleOutcomes)
{
    struct Case {
        const char *name;
        std::exception_ptr error;
        std::optional<QString> shown;
    };
    const std::vector<Case> cases = {
        // A closed browser window says nothing.
        {"cancelled", std::make_exception_ptr(CancelledError()), std::nullopt},
        {"refused", std::make_exception_ptr(APIError::http(500, QStringLiteral("Google sign-in is down."))),
         APIError::http(500, QStringLiteral("Google sign-in is down.")).userText()},
    };
    for (const Case &c : cases) {
        auto round = std::make_shared<GoogleRound>();
        round->error = c.error;
        round->finished = true;
        makeScreen([round](AppModel::Services &s) { s.googleSignIn = [round]() { return waitForGoogle(round); }; });
        form().googleButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !signInRunning(); })) << c.name;
        EXPECT_FALSE(m_view->googleBusy()) << c.name;
        EXPECT_EQ(m_model->session().signInError(), c.shown) << c.name;
        EXPECT_EQ(form().errorLabel()->isVisible(), c.shown.has_value()) << c.name;
        EXPECT_EQ(m_model->session().phase(), Phase::signedOut) << c.name;
    }

    // Through to the demo account once the browser hands over a session.
    auto round = std::make_shared<GoogleRound>();
    makeScreen([round](AppModel::Services &s) { s.googleSignIn = [round]() { return waitForGoogle(round); }; });
    form().googleButton()->click();
    signInDemo();
    round->finished = true;
    ASSERT_TRUE(waitUntil([&] { return m_model->session().phase() == Phase::signedIn; }));
}

TEST_F(SignInViewTest, FooterOffersNativeSignUpOnlyWhenOnAndGiven)
{
    struct Case {
        bool native;
        bool startSignup;
        QString text;
    };
    const std::vector<Case> cases = {
        {true, true, QStringLiteral("Get started")},
        {true, false, QStringLiteral("Create an account")},
        {false, true, QStringLiteral("Create an account")},
        {false, false, QStringLiteral("Create an account")},
    };
    UrlCatcher catcher;
    // Links reach the desktop through Qt's services, where the catcher stands in for the
    // browser; never the machine's own opener (xdg-open, tested with the update dialog).
    DesktopLinks::setOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    const auto restore = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        DesktopLinks::setOpener({});
    });
    for (const Case &c : cases) {
        makeClient(c.native, false);
        makeScreen();
        int started = 0;
        if (c.startSignup) {
            m_view->setStartSignup([&started]() { ++started; });
        }
        ASSERT_NE(m_view->footerButton(), nullptr);
        EXPECT_EQ(m_view->footerButton()->text(), c.text);
        // Both are the footer's plain text buttons, never a light push button on the dark page.
        EXPECT_NE(qobject_cast<FormLinkButton *>(m_view->footerButton()), nullptr) << c.text.toStdString();
        // The footer it replaced is off the screen at once.
        int shown = 0;
        for (QAbstractButton *button : m_view->findChildren<QAbstractButton *>()) {
            if (button->isVisible() && (button->text() == QStringLiteral("Get started") ||
                                        button->text() == QStringLiteral("Create an account"))) {
                ++shown;
            }
        }
        EXPECT_EQ(shown, 1);
        catcher.urls.clear();
        m_view->footerButton()->click();
        if (c.text == QStringLiteral("Get started")) {
            EXPECT_EQ(started, 1);
            EXPECT_TRUE(catcher.urls.isEmpty());
        } else {
            EXPECT_EQ(started, 0);
            ASSERT_EQ(catcher.urls.size(), 1);
            QUrl expected = client().apiBaseURL();
            expected.setPath(expected.path().endsWith(QLatin1Char('/')) ? expected.path() + QStringLiteral("signup")
                                                                        : expected.path() + QStringLiteral("/signup"));
            EXPECT_EQ(catcher.urls.first(), expected);
            EXPECT_TRUE(catcher.urls.first().path().endsWith(QStringLiteral("/signup")));
        }
    }
}

TEST_F(SignInViewTest, ResetSheetStartsWithTheEmailTypedSoFarAndClosesBack)
{
    type(m_view->emailField(), QStringLiteral("reader@example.com"));
    m_view->forgotPasswordButton()->click();
    EXPECT_TRUE(m_view->showingReset());
    PasswordResetSheet *sheet = m_view->resetSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("reader@example.com"));
    EXPECT_EQ(sheet->model()->email(), QStringLiteral("reader@example.com"));

    // Typing on in the screen does not change the open sheet.
    type(m_view->emailField(), QStringLiteral("x"));
    EXPECT_EQ(sheet->model()->email(), QStringLiteral("reader@example.com"));

    sheet->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->model()->phase() == PasswordResetModel::Phase::finished; }));
    EXPECT_EQ(sheet->messageLabel()->text(), PasswordReset::Outcome::sent().message());
    EXPECT_EQ(sheet->sendButton()->text(), QStringLiteral("Back to sign in"));
    EXPECT_EQ(countRequests("POST", "/api/auth/forgot-password"), 1);
    sheet->sendButton()->click();
    EXPECT_FALSE(m_view->showingReset());
}

// Mean lightness of the grab, 0 to 255, from every fourth pixel.
double meanLightness(const QImage &image)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += image.pixelColor(x, y).lightness();
            ++count;
        }
    }
    return count ? sum / count : 0;
}

// Pixels inside `area` where two grabs of the same screen differ.
int changedPixels(const QImage &before, const QImage &after, const QRect &area)
{
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            changed += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
        }
    }
    return changed;
}

TEST_F(SignInViewTest, ResetSheetGrowsForItsMessageWithABorderOverTheDimmedWindow)
{
    QCoreApplication::processEvents();
    const double undimmed = meanLightness(m_view->grab().toImage());
    type(m_view->emailField(), QStringLiteral("reader@example.com"));
    m_view->forgotPasswordButton()->click();
    PasswordResetSheet *sheet = m_view->resetSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const QImage dimmed = m_view->grab().toImage();
    saveUiShot(dimmed, QStringLiteral("signin-reset-behind.png"));
    EXPECT_LT(meanLightness(dimmed), undimmed * 0.6);

    // Every part is inside the sheet and as tall as its content needs at its width.
    const auto checkParts = [&] {
        QWidget *field = sheet->emailField()->parentWidget();
        for (QWidget *part : {field, static_cast<QWidget *>(sheet->messageLabel()), static_cast<QWidget *>(sheet->sendButton())}) {
            if (!part->isVisibleTo(sheet)) {
                continue;
            }
            SCOPED_TRACE(part->metaObject()->className());
            EXPECT_TRUE(sheet->rect().contains(part->geometry()));
            const int needed = part->hasHeightForWidth() ? part->heightForWidth(part->width()) : part->sizeHint().height();
            EXPECT_GE(part->height(), needed);
        }
    };
    const auto checkBorder = [&](const QString &shot) {
        const QImage image = sheet->grab().toImage();
        saveUiShot(image, shot);
        const int w = image.width() - 1;
        const int h = image.height() - 1;
        for (const QPoint edge : {QPoint(0, h / 2), QPoint(w, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h)}) {
            EXPECT_EQ(image.pixelColor(edge), Theme::lineStrong) << edge.x() << "," << edge.y();
        }
        EXPECT_EQ(image.pixelColor(2, h / 2), Theme::canvas);
    };
    checkParts();
    checkBorder(QStringLiteral("signin-reset.png"));
    const int editingHeight = sheet->height();

    sheet->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->model()->phase() == PasswordResetModel::Phase::finished; }));
    ASSERT_TRUE(sheet->messageLabel()->isVisibleTo(sheet));
    EXPECT_GT(sheet->height(), editingHeight);
    checkParts();
    checkBorder(QStringLiteral("signin-reset-sent.png"));

    // Closed, the window behind is as bright as before.
    sheet->sendButton()->click();
    EXPECT_FALSE(m_view->showingReset());
    EXPECT_NEAR(meanLightness(m_view->grab().toImage()), undimmed, 1.0);
}

// Each state draws the part it adds inside the screen, where the empty screen drew nothing
// of it.
TEST_F(SignInViewTest, EachStateDrawsItsPartOnTheScreen)
{
    QCoreApplication::processEvents();
    const QImage empty = m_view->grab().toImage();
    saveUiShot(empty, QStringLiteral("signin-empty.png"));
    const auto drawnInside = [&](const QImage &shot, QWidget *part) {
        EXPECT_TRUE(part->isVisible());
        const QRect area(part->mapTo(m_view.get(), QPoint(0, 0)), part->size());
        EXPECT_TRUE(m_view->rect().contains(area));
        EXPECT_GT(changedPixels(empty, shot, area & m_view->rect()), 0);
    };

    fill(service().options().demoEmail, QStringLiteral("wrong"));
    submitButton().click();
    ASSERT_TRUE(waitUntil([&] { return !signInRunning(); }));
    QCoreApplication::processEvents();
    const QImage error = m_view->grab().toImage();
    saveUiShot(error, QStringLiteral("signin-error.png"));
    {
        SCOPED_TRACE("error line");
        drawnInside(error, form().errorLabel());
    }

    auto round = std::make_shared<GoogleRound>();
    makeScreen([round](AppModel::Services &s) { s.googleSignIn = [round]() { return waitForGoogle(round); }; });
    form().googleButton()->click();
    QCoreApplication::processEvents();
    const QImage google = m_view->grab().toImage();
    saveUiShot(google, QStringLiteral("signin-google.png"));
    {
        SCOPED_TRACE("cancel Google");
        drawnInside(google, form().cancelGoogleButton());
    }
    m_view->cancelGoogle();
    // The browser round given up ends as a closed browser window does, before the test ends.
    round->error = std::make_exception_ptr(CancelledError());
    round->finished = true;
    ASSERT_TRUE(waitUntil([&] { return round->ended; }));
}

// A field's drawn box (the fill round it, over 50 high) is the field to the pointer: a click at
// its top or bottom edge, or beside the text, focuses the field and puts the caret at the
// nearest place in its text, as a click on the line of text does. The same box holds the
// password reset sheet's field.
TEST_F(SignInViewTest, AClickAnywhereInAFieldsBoxFocusesTheField)
{
    const auto clickAround = [](AutofillField *field) {
        QWidget *box = field->parentWidget();
        ASSERT_NE(qobject_cast<FieldBox *>(box), nullptr);
        QWidget *window = box->window();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        field->setText(QStringLiteral("reader@example.com"));
        const QRect drawn = box->rect();
        EXPECT_GE(drawn.height(), 50);
        const struct {
            QPoint at;
            int caret;
        } clicks[] = {
            {{drawn.center().x(), 1}, -1},
            {{drawn.center().x(), drawn.height() - 2}, -1},
            {{2, 3}, 0},
            {{2, drawn.center().y()}, 0},
            {{drawn.width() - 3, drawn.height() - 3}, int(field->text().size())},
        };
        for (const auto &click : clicks) {
            SCOPED_TRACE(QStringLiteral("at %1,%2 of %3x%4")
                             .arg(click.at.x())
                             .arg(click.at.y())
                             .arg(drawn.width())
                             .arg(drawn.height())
                             .toStdString());
            field->clearFocus();
            field->setCursorPosition(5);
            ASSERT_FALSE(field->hasFocus());
            // Through the window, which finds the widget under the pointer as it does for a user.
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, box->mapTo(window, click.at));
            EXPECT_TRUE(field->hasFocus());
            if (click.caret >= 0) {
                EXPECT_EQ(field->cursorPosition(), click.caret);
            }
        }
    };
    {
        SCOPED_TRACE("email");
        clickAround(m_view->emailField());
    }
    {
        SCOPED_TRACE("password");
        clickAround(m_view->passwordField());
    }
    m_view->forgotPasswordButton()->click();
    PasswordResetSheet *sheet = m_view->resetSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    {
        SCOPED_TRACE("reset email");
        clickAround(sheet->emailField());
    }
    sheet->close();
}

} // namespace
} // namespace quillary::test

#include "SignInViewTest.moc"
