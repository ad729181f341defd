/*
 * Assembles the two sign-up screens, one for each coordinator type, from a flow view, a page
 * state, a notes model and a message banner. Each screen fills a table of page factories and hands
 * it to its flow, which makes the pages. Access refreshes run through the page state, whose
 * message the banner shows. The deferred screen adds an account menu; signing out and a successful
 * deletion both end in leaveSignup. installNativeSignupContents registers the factories that build
 * the screens, each with its own copy of the services.
 */
#include "account/NativeSignupContents.h"

#include "account/NativeSignupFlowV2.h"
#include "account/NativeSignupFlowView.h"
#include "account/NativeSignupVerificationView.h"
#include "account/SignupGoodPlacePage.h"
#include "account/SignupKit.h"
#include "account/SignupNotesOfferPage.h"
#include "account/SignupPageBuilders.h"
#include "account/SignupWelcomePage.h"
#include "api/APIClient.h"
#include "api/APIError.h"
#include "app/model/AppModel.h"
#include "app/model/NativeSignupCoordinator.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "app/model/NativeSignupVerificationModel.h"
#include "import/SignupNotesStage.h"
#include "platform/Clock.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QtMath>
#include <QVBoxLayout>

namespace quillary {

namespace {

const QColor kBannerInk(255, 248, 227);
const QColor kBannerPanel(22, 22, 19);
constexpr int kBannerPadding = 16;
constexpr int kBannerMaxWidth = 580;

// After the account step: the Apple Notes offer while it is pending and the service keeps the
// person in sign-up, otherwise the welcome page. The flow keeps this one page for both, so the
// choice is made again whenever the coordinator changes.
class SignupAfterAccountPage : public QWidget {
public:
    SignupAfterAccountPage(NativeSignupCoordinatorV2 &coordinator, SignupWelcomeModel &model, AppModel *app, QWidget *parent)
        : QWidget(parent)
        , m_coordinator(coordinator)
        , m_model(model)
        , m_app(app)
        , m_layout(new QVBoxLayout(this))
    {
        m_layout->setContentsMargins(0, 0, 0, 0);
        connect(&coordinator, &NativeSignupCoordinatorV2::draftChanged, this, [this] { choose(); });
        connect(&coordinator, &NativeSignupCoordinatorV2::destinationChanged, this, [this] { choose(); });
        // The signals bring later changes only, so the first page is chosen here.
        choose();
    }

private:
    void choose()
    {
        // An unset importPending counts as not pending and leads to the welcome page.
        const bool offer = m_coordinator.draft().importPending.value_or(false)
            && m_coordinator.destination() == SignupAccessV2::Destination::signup;
        // The signals can fire without changing the answer; keeping the page then preserves what
        // the person has done on it. The test of m_page makes the first call build a page even
        // when the answer equals the initial false.
        if (m_page && m_offer == offer) {
            return;
        }
        m_offer = offer;
        // Deleting the old page also takes it out of the layout, so the two are not shown
        // together.
        delete m_page;
        // The casts give both arms of the conditional the one type it needs.
        m_page = offer ? static_cast<QWidget *>(new SignupNotesOfferPage(m_model, m_app, this))
                       : static_cast<QWidget *>(new SignupWelcomePage(m_model, m_app, this));
        m_layout->addWidget(m_page);
    }

    NativeSignupCoordinatorV2 &m_coordinator;
    SignupWelcomeModel &m_model;
    AppModel *m_app;
    QVBoxLayout *m_layout;
    // Guarded, so a page destroyed by other means reads as null and the next choose builds
    // another.
    QPointer<QWidget> m_page;
    bool m_offer = false;
};

// The "Account" menu's button: its text and a small chevron drawn on the text's middle (the
// style's menu arrow sits in the button's corner, below the baseline).
class AccountMenuButton : public QToolButton {
public:
    static constexpr int kGap = 5;
    static constexpr qreal kChevronWidth = 8;

    explicit AccountMenuButton(QWidget *parent)
        : QToolButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
    }
    // Text, gap and chevron, plus a margin of 4 at both ends: a text 50 wide gives 50 + 5 + 8 + 8
    // = 71. The left margin must agree with the one in paintEvent.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + kGap + qCeil(kChevronWidth) + 8, metrics.height() + 8};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::ButtonText);
        const QFontMetricsF metrics(font());
        const qreal textWidth = metrics.horizontalAdvance(text());
        const qreal left = 4;
        // Centres the line of text: with a height of 24, a font height of 16 and an ascent of 12,
        // the baseline lies at 4 + 12 = 16.
        const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        painter.setFont(font());
        painter.setPen(isDown() ? ink.darker(130) : ink);
        painter.drawText(QPointF(left, baseline), text());
        // Centred on the lower-case letters, between the baseline and the x-height.
        const qreal middle = baseline - metrics.xHeight() / 2;
        const qreal x = left + textWidth + kGap;
        // Half the width sets the slope: the chevron is 8 wide, its ends lie 2 above the middle
        // and its tip 2 below.
        const qreal half = kChevronWidth / 2;
        QPainterPath chevron;
        chevron.moveTo(x, middle - half / 2);
        chevron.lineTo(x + half, middle + half / 2);
        chevron.lineTo(x + kChevronWidth, middle - half / 2);
        // Takes the colour from the current pen, so the chevron darkens with the text while the
        // button is pressed.
        painter.setPen(QPen(painter.pen().color(), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(chevron);
        // Keyboard focus is shown by the application's focus ring, as on every other control.
    }
};

// A finished verification asks the service where the account belongs; an account that has
// nothing of sign-up left (its questionnaire was done before) opens its library rather than the
// page that sends a visitor to sign in.
QCoro::Task<void> verifiedThenLibrary(std::function<QCoro::Task<void>()> refresh,
                                      QPointer<NativeSignupCoordinatorV2> coordinator, NativeSignupFinish finish)
{
    QCoro::Task<void> refreshing = refresh();
    co_await std::move(refreshing);
    // Tested after the wait, because the coordinator may have gone and the refresh may have
    // changed its draft and destination. Without an account, or with another destination, the flow
    // is left to show what comes next.
    if (!coordinator || !finish || !coordinator->draft().accountID
        || coordinator->destination() != SignupAccessV2::Destination::existingAccount) {
        co_return;
    }
    QCoro::Task<void> finishing = finish(*coordinator->draft().accountID);
    co_await std::move(finishing);
}

} // namespace

// --- banner ---------------------------------------------------------------------------------

SignupMessageBanner::SignupMessageBanner(NativeSignupPageState &state, Clock *clock, QWidget *parent)
    : QLabel(parent)
    , m_state(state)
    , m_clock(clock)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setFont(signupFont(16));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, kBannerInk);
    setPalette(palette);
    setContentsMargins(kBannerPadding, kBannerPadding, kBannerPadding, kBannerPadding);
    // A clock makes the banner one that can be dismissed and that ends by itself. Without one it
    // stays until the state's message is cleared.
    if (m_clock) {
        setAccessibleDescription(QStringLiteral("Dismisses this message"));
        setCursor(Qt::PointingHandCursor);
    } else {
        // Clicks reach the page below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    hide();
    connect(&m_state, &NativeSignupPageState::changed, this, &SignupMessageBanner::follow);
}

SignupMessageBanner::~SignupMessageBanner()
{
    // The callback would survive a missing banner, but the clock should not keep an entry for it.
    // Zero means that no timer is pending.
    if (m_clock && m_timer) {
        m_clock->cancel(m_timer);
    }
}

// Brings the banner in line with the state's message. Dismissal by click and by timer also comes
// through here: both clear the message in the state, and its change hides the banner.
void SignupMessageBanner::follow()
{
    const std::optional<QString> &message = m_state.message();
    // The state's signal covers more than the message, so an unchanged text must not place the
    // banner again or restart its timer.
    if (message == m_shown) {
        return;
    }
    m_shown = message;
    if (!message) {
        hide();
        return;
    }
    setText(*message);
    setAccessibleName(*message);
    // Placed before it is shown, so it does not appear with the last text's size.
    place();
    show();
    raise();
    if (m_clock) {
        // A new text restarts the wait; the same text again keeps the first one's.
        if (m_timer) {
            m_clock->cancel(m_timer);
        }
        const QString started = *message;
        QPointer<SignupMessageBanner> self(this);
        m_timer = m_clock->schedule(kLifetimeMs, [self, started] {
            if (!self) {
                return;
            }
            self->m_timer = 0;
            // A click clears the message without cancelling the timer. The timer then finds no
            // message and changes nothing.
            if (self->m_state.message() == started) {
                self->m_state.setMessage(std::nullopt);
            }
        });
    }
}

// The banner is outside the host's layout, so it must be placed again after each new text and each
// resize of the host.
void SignupMessageBanner::place()
{
    QWidget *host = parentWidget();
    if (!host) {
        return;
    }
    const int outer = kBannerPadding;
    const int inner = 2 * kBannerPadding;
    // As wide as the text needs, up to the limit; as tall as its wrapped lines.
    const QFontMetrics metrics(font());
    // A host 1000 wide gives the limit of 580, one 400 wide gives 400 - 32 = 368. The lower bound
    // of 32 keeps the room for text from going negative in a very narrow host.
    const int widest = std::min(kBannerMaxWidth, std::max(inner, host->width() - 2 * outer));
    // The height of 10000 is only room to wrap in; the result is as tall as the lines need.
    const QRect lines = metrics.boundingRect(QRect(0, 0, widest - inner, 10000), Qt::TextWordWrap, text());
    const int width = std::min(widest, lines.width() + inner + 2);
    const int height = lines.height() + inner;
    setGeometry((host->width() - width) / 2, host->height() - outer - height, width, height);
}

void SignupMessageBanner::mousePressEvent(QMouseEvent *event)
{
    // The click ends here, so it does not also reach the page beneath.
    if (m_clock) {
        m_state.setMessage(std::nullopt);
        return;
    }
    QLabel::mousePressEvent(event);
}

void SignupMessageBanner::paintEvent(QPaintEvent *event)
{
    {
        // QLabel's own painting is not called, so the text is drawn here, over the rounded panel.
        // The padding must match the one place measures with.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 14, 14);
        painter.fillPath(path, kBannerPanel);
        painter.setPen(kBannerInk);
        painter.setFont(font());
        painter.drawText(QRectF(rect()).adjusted(kBannerPadding, kBannerPadding, -kBannerPadding, -kBannerPadding),
                         Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    Q_UNUSED(event);
}

// --- deferred content -------------------------------------------------------------------------

NativeSignupContentV2::NativeSignupContentV2(NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn,
                                             NativeSignupFinish finish, NativeSignupContentServices services,
                                             QWidget *parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_signIn(std::move(signIn))
    , m_services(std::move(services))
    , m_state([c = &coordinator] { return c->busy(); })
{
    // A copy, so that finish can be set for this screen while m_services.notes stays as given.
    SignupWelcomeModel::Services notes = m_services.notes;
    notes.finish = finish;
    m_notes = new SignupWelcomeModel(SignupNotesFlow::of(coordinator), m_state, notes, this);

    QPointer<NativeSignupContentV2> self(this);
    DeferredSignupHostPages pages;
    // The page factories can run long after this constructor has returned, so they capture these
    // pointers by value and not its locals by reference. The coordinator must outlive the screen.
    NativeSignupCoordinatorV2 *c = &coordinator;
    NativeSignupPageState *state = &m_state;
    SignupWelcomeModel *model = m_notes;
    AppModel *app = m_services.appModel.data();
    pages.personal = [c, state](QWidget *page) { return new SignupGoodPlacePage(*c, *state, page); };
    pages.afterAccount = [c, model, app](QWidget *page) -> QWidget * {
        return new SignupAfterAccountPage(*c, *model, app, page);
    };
    pages.welcome = [model, app](QWidget *page) { return new SignupWelcomePage(*model, app, page); };
    // Without a client the account factory stays empty, and the flow gets no account page from
    // here.
    if (m_services.api) {
        APIClient *api = m_services.api;
        std::function<void()> leave = m_signIn;
        pages.account = [api, c, leave](QWidget *page) {
            return SignupPageBuilders::accountStep(*api, *c, leave, {}, page);
        };
    }
    Clock &clock = m_services.clock ? *m_services.clock : Clock::shared();
    {
        // Unlike the account page, verification falls back to the shared client, so its factory is
        // always set.
        APIClient *api = m_services.api ? m_services.api : &APIClient::shared();
        Clock *verificationClock = &clock;
        std::function<void()> leave = m_signIn;
        // Guarded, because the coordinator may go while a finished verification is still waiting
        // for the service.
        QPointer<NativeSignupCoordinatorV2> owner(c);
        pages.verification = [api, verificationClock, leave, owner, finish](
                                 QUuid account, std::function<QCoro::Task<void>()> finished, QWidget *page) -> QWidget * {
            // Wraps the flow's own callback: its refresh runs first, and the account's library
            // opens afterwards if that is where the account belongs.
            auto afterwards = [finished = std::move(finished), owner, finish]() {
                return verifiedThenLibrary(finished, owner, finish);
            };
            // The view takes the model as its child.
            auto *verification = new NativeSignupVerificationModel(
                account, std::move(afterwards), NativeSignupVerificationModel::Operations::through(*api), *verificationClock);
            return new NativeSignupVerificationView(verification, leave, *verificationClock, page);
        };
    }
    // The table is moved into the flow, so every page factory must be filled in by now.
    m_flow = new NativeSignupFlowV2(coordinator, m_signIn, clock, std::move(pages), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_flow);

    m_menu = new AccountMenuButton(this);
    m_menu->setText(QStringLiteral("Account"));
    m_menu->setFont(signupFont(12));
    m_menu->setPopupMode(QToolButton::InstantPopup);
    m_menu->setAutoRaise(true);
    QPalette menuPalette = m_menu->palette();
    menuPalette.setColor(QPalette::ButtonText, QColor(255, 248, 227, 179));
    menuPalette.setColor(QPalette::WindowText, QColor(255, 248, 227, 179));
    m_menu->setPalette(menuPalette);
    auto *menu = new QMenu(m_menu);
    menu->addAction(QStringLiteral("Sign out"), this, &NativeSignupContentV2::signOutFromMenu);
    menu->addAction(QStringLiteral("Delete account"), this, &NativeSignupContentV2::askToDelete);
    m_menu->setMenu(menu);
    // Above the page in the frame, at the end of its brand bar: it never lies over the page.
    m_flow->shell()->setAccessory(m_menu);

    // One dialog is kept and opened again for each request, so its field has to be cleared between
    // uses.
    m_dialog = new QDialog(this);
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setWindowTitle(QStringLiteral("Delete your account?"));
    auto *dialogLayout = new QVBoxLayout(m_dialog);
    auto *title = new QLabel(QStringLiteral("Delete your account?"), m_dialog);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    dialogLayout->addWidget(title);
    auto *body = new QLabel(
        QStringLiteral("Your account and anything you saved are permanently removed. This cannot be undone."), m_dialog);
    body->setWordWrap(true);
    dialogLayout->addWidget(body);
    m_deleteField = new QLineEdit(m_dialog);
    m_deleteField->setPlaceholderText(QStringLiteral("Type DELETE to confirm"));
    dialogLayout->addWidget(m_deleteField);
    auto *buttons = new QHBoxLayout();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_dialog);
    auto *forever = new QPushButton(QStringLiteral("Delete forever"), m_dialog);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(forever);
    dialogLayout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &NativeSignupContentV2::cancelDeletion);
    connect(forever, &QPushButton::clicked, this, &NativeSignupContentV2::confirmDeletion);
    // Covers Escape and the window's close button. Hiding the dialog emits no rejected, so
    // cancelDeletion clears the field itself.
    connect(m_dialog, &QDialog::rejected, this, [this] { m_deleteField->clear(); });

    m_banner = new SignupMessageBanner(m_state, &clock, this);

    connect(&m_state, &NativeSignupPageState::changed, this, &NativeSignupContentV2::updateMenu);
    // updateMenu reads the page state, the draft and the coordinator's busy flag, so each of their
    // signals has to call it.
    connect(&coordinator, &NativeSignupCoordinatorV2::draftChanged, this, &NativeSignupContentV2::updateMenu);
    connect(&coordinator, &NativeSignupCoordinatorV2::busyChanged, this, &NativeSignupContentV2::updateMenu);
    // A page shown later could otherwise cover the banner, which is its sibling and not part of
    // the layout.
    connect(m_flow, &NativeSignupFlowV2::pageShown, m_banner, &QWidget::raise);
    // The signal carries changes only, so the first state never starts a refresh.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &NativeSignupContentV2::applicationStateChanged);
    updateMenu();
}

NativeSignupContentV2::~NativeSignupContentV2()
{
    // Leaving the screen: what the operation still does lands nowhere.
    m_state.leave();
}

void NativeSignupContentV2::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The base class resizes the layout's content, but the banner has to be moved by hand.
    m_banner->place();
    m_banner->raise();
}

void NativeSignupContentV2::updateMenu()
{
    m_menu->setVisible(m_coordinator.draft().accountID.has_value());
    // Deletion does not run through m_state, so m_deleting is needed to keep the menu off until it
    // ends.
    m_menu->setEnabled(!m_state.working() && !m_coordinator.busy() && !m_deleting);
}

void NativeSignupContentV2::applicationStateChanged(Qt::ApplicationState state)
{
    // Nothing is refreshed before the draft names an account, nor while the state is blocked, so
    // the refresh does not start beside another operation.
    if (state != Qt::ApplicationActive || !m_coordinator.draft().accountID || m_state.blocked()) {
        return;
    }
    NativeSignupCoordinatorV2 *c = &m_coordinator;
    // Captures the coordinator and not this, so the operation itself does not depend on the
    // screen.
    m_state.perform([c](CancelToken cancel) { return c->refreshAccess(cancel); });
}

void NativeSignupContentV2::signOutFromMenu()
{
    leaveSignup(false);
}

// The shared end of signing out and of deletion. The deleted account's local data goes first,
// while the draft still names the account; then the sign-out runs, and the sign-in page is asked
// for last.
void NativeSignupContentV2::leaveSignup(bool deleted)
{
    // Both may take this content down: hold on to what runs after.
    std::function<void()> signIn = m_signIn;
    std::function<void()> signOut = m_services.signOut;
    if (deleted && m_services.forgetDeletedAccount) {
        if (const std::optional<QUuid> account = m_coordinator.draft().accountID) {
            m_services.forgetDeletedAccount(*account);
        }
    }
    // From here on only the two local copies may be used, because signOut may already have
    // destroyed this object.
    if (signOut) {
        signOut();
    }
    if (signIn) {
        signIn();
    }
}

void NativeSignupContentV2::askToDelete()
{
    m_deleteField->clear();
    // open returns at once; the answer arrives through the buttons' signals.
    m_dialog->open();
}

void NativeSignupContentV2::cancelDeletion()
{
    m_deleteField->clear();
    m_dialog->hide();
}

void NativeSignupContentV2::confirmDeletion()
{
    m_dialog->hide();
    // The field still holds its text, since hiding does not clear it. The match is exact: "delete"
    // or "DELETE " closes the dialog and deletes nothing.
    if (m_deleteField->text() != QLatin1String("DELETE")) {
        return;
    }
    // Set before the request starts, so the menu is already off when the coroutine first waits.
    m_deleting = true;
    updateMenu();
    // The coroutine starts at once and goes on after this local task is gone. It reports through
    // self, so nothing waits for it here.
    QCoro::Task<void> started = deleteAccount(QPointer<NativeSignupContentV2>(this));
}

// Works through a guarded pointer, because the request may outlast the screen: the client is read
// before the wait, and self is tested again after it.
QCoro::Task<void> NativeSignupContentV2::deleteAccount(QPointer<NativeSignupContentV2> self)
{
    APIClient *api = self->m_services.api;
    bool deleted = false;
    try {
        if (!api) {
            // Joins the ordinary failure path: the catch below leaves deleted false, and the
            // message is shown.
            throw std::runtime_error("no service");
        }
        co_await api->deleteAccount();
        deleted = true;
    } catch (const APIError &error) {
        // This kind counts as a deletion, so the screen is left as after a success. Other errors
        // keep the person here.
        deleted = error.kind() == APIError::Kind::accountRemovedRecoveryPending;
    } catch (...) {
    }
    if (!self) {
        co_return;
    }
    // The menu is released before anything else, as leaveSignup may destroy the screen and must
    // therefore come last.
    self->m_deleting = false;
    self->updateMenu();
    Q_EMIT self->deletionEnded();
    if (deleted) {
        self->leaveSignup(true);
    } else {
        self->m_state.setMessage(QString::fromUtf8(kDeletionFailedText));
    }
}

// --- first content ----------------------------------------------------------------------------

NativeSignupContent::NativeSignupContent(NativeSignupCoordinator &coordinator, std::function<void()> signIn,
                                         NativeSignupFinish finish, NativeSignupContentServices services,
                                         QWidget *parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_services(std::move(services))
    , m_state([c = &coordinator] { return c->busy(); })
{
    SignupWelcomeModel::Services notes = m_services.notes;
    // Moved, because no other page here needs finish; the deferred screen also gives it to
    // verification.
    notes.finish = std::move(finish);
    m_notes = new SignupWelcomeModel(SignupNotesFlow::of(coordinator), m_state, notes, this);

    ClassicSignupHostPages pages;
    NativeSignupCoordinator *c = &coordinator;
    SignupWelcomeModel *model = m_notes;
    AppModel *app = m_services.appModel.data();
    Clock &clock = m_services.clock ? *m_services.clock : Clock::shared();
    Clock *time = &clock;
    // This flow's personal step is the notes offer itself, which the deferred flow shows after the
    // account step.
    pages.personal = [model, app](QWidget *page) { return new SignupNotesOfferPage(*model, app, page); };
    pages.welcome = [model, app](QWidget *page) { return new SignupWelcomePage(*model, app, page); };
    if (m_services.api) {
        APIClient *api = m_services.api;
        // The flow offers two callbacks with the e-mail page; they are left unnamed because the
        // step works from the client, the clock and the coordinator.
        pages.email = [api, time, c](std::function<void()>, std::function<QCoro::Task<void>()>, QWidget *page) {
            return SignupPageBuilders::emailStep(*api, *time, *c, page);
        };
    }
    m_flow = new NativeSignupFlowView(coordinator, std::move(signIn), clock, std::move(pages), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_flow);
    // No clock: the message neither times out nor reacts to clicks, which pass to the page below.
    m_banner = new SignupMessageBanner(m_state, nullptr, this);
    connect(m_flow, &NativeSignupFlowView::pageShown, m_banner, &QWidget::raise);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &NativeSignupContent::applicationStateChanged);
}

NativeSignupContent::~NativeSignupContent()
{
    // Ends the page state's work before the members and child widgets are destroyed.
    m_state.leave();
}

void NativeSignupContent::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_banner->place();
    m_banner->raise();
}

void NativeSignupContent::applicationStateChanged(Qt::ApplicationState state)
{
    // The same conditions as on the deferred screen: back in front, an account in the draft, and
    // no operation in the way.
    if (state != Qt::ApplicationActive || !m_coordinator.draft().accountID || m_state.blocked()) {
        return;
    }
    NativeSignupCoordinator *c = &m_coordinator;
    m_state.perform([c](CancelToken cancel) { return c->refreshAccess(cancel); });
}

std::function<void(QUuid account)> forgetDeletedSignupAccount(std::function<void()> removeDraft, QString stageRoot)
{
    // Returns a callable that owns its arguments, so it can be kept and run later. Its two steps
    // are independent: a draft that cannot be removed does not keep the staged notes from being
    // removed.
    return [removeDraft = std::move(removeDraft), stageRoot = std::move(stageRoot)](QUuid account) {
        if (removeDraft) {
            try {
                removeDraft();
            } catch (...) {
                // The sign-out after this archives what could not be removed.
            }
        }
        try {
            // <root>/Signup/notes/<ACCOUNT>/<FLOW>/staged.json: the account's folder holds every flow's stage.
            QDir folder = QFileInfo(SignupNotesStageStore(account, QUuid(), stageRoot).filePath()).dir();
            // The null flow id serves only to form a path. Its folder is <FLOW>, and one step up
            // gives <ACCOUNT>; if that does not exist, cdUp fails and nothing is removed.
            if (folder.cdUp()) {
                folder.removeRecursively();
            }
        } catch (...) {
            // No data folder: no stage.
        }
    };
}

// Replaces both installed factories. The services are captured by value, but the client and clock
// in them are pointers and must outlive the screens built later.
void installNativeSignupContents(NativeSignupContentServices services)
{
    NativeSignupContentFactories &factories = NativeSignupContentFactories::installed();
    factories.deferred = [services](NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn,
                                    NativeSignupFinish finish, QWidget *parent) -> QWidget * {
        return new NativeSignupContentV2(coordinator, std::move(signIn), std::move(finish), services, parent);
    };
    factories.first = [services](NativeSignupCoordinator &coordinator, std::function<void()> signIn,
                                 NativeSignupFinish finish, QWidget *parent) -> QWidget * {
        return new NativeSignupContent(coordinator, std::move(signIn), std::move(finish), services, parent);
    };
}

} // namespace quillary
