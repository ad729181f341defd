/*
 * Chooses which screen fills the window and swaps it when the model's phase or sign-up flag
 * changes. screenFor() maps the model to a kind of screen, refresh() compares that with the kind
 * on show, and build() makes the new one with callbacks into the model. Those callbacks hold the
 * model weakly, because a screen or a running request may outlast it. The helpers at the top adapt
 * the model's services to what the sign-up screens and the gate's watch expect. An
 * application-wide event filter reports the first paint of a real screen, once.
 */
#include "RootView.h"

#include "BusyIndicator.h"
#include "Shell.h"
#include "PasswordResetSheet.h"
#include "SignInView.h"
#include "account/NativeSignupContents.h"
#include "account/NativeSignupEntry.h"
#include "import/NotesImporter.h"
#include "import/SignupNotesStage.h"
#include "account/NativeSignupHosts.h"
#include "NativeSignupVerifiedContent.h"
#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "app/model/NativeSignupGateWatch.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QStackedLayout>
#include <QUuid>
#include <QVBoxLayout>

namespace quillary {
namespace {

// The error of a failed finish goes to the sign-up view that called it.
QCoro::Task<void> finishSignup(QPointer<AppModel> model, QUuid accountId)
{
    // The pointer is a by-value parameter and so lives in the coroutine's frame. The exception is
    // kept in the task and reaches the caller when it awaits, not at the call.
    if (!model) {
        throw CancelledError();
    }
    QCoro::Task<void> finishing = model->sessionFlow().finishNativeSignup(accountId);
    co_await std::move(finishing);
}

// Asks the session flow whether the gate is open for the watch; a model already gone ends the
// request as cancelled instead of giving an answer.
QCoro::Task<bool> askGate(QPointer<AppModel> model)
{
    if (!model) {
        throw CancelledError();
    }
    QCoro::Task<bool> evaluation = model->sessionFlow().checkGateOnly();
    co_return co_await std::move(evaluation);
}

QCoro::Task<SignupEmailVerification> askVerification(QPointer<AppModel> model, QUuid account)
{
    // The client is optional among the services, so its absence cancels just as a missing model
    // does.
    if (!model || !model->services().api) {
        throw CancelledError();
    }
    QCoro::Task<SignupEmailVerification> request = model->services().api->fetchEmailVerification(account);
    co_return co_await std::move(request);
}

// The gate's watch over the signed-in shell; it routes as the root's own way back to sign-up.
NativeSignupGateWatch *makeGateWatch(AppModel *appModel)
{
    QPointer<AppModel> model(appModel);
    NativeSignupGateWatch::Hooks hooks;
    hooks.evaluate = [model] { return askGate(model); };
    hooks.fetchVerification = [model](QUuid account) { return askVerification(model, account); };
    hooks.routeToSignup = [model] {
        if (model) {
            // The flag goes first. While the phase is still signedIn, screenFor() keeps the shell
            // whatever the flag says; the phase change then leads straight to the sign-up screen.
            // In the other order the entry screen could be built in between and thrown away.
            model->session().setNeedsNativeSignup(true);
            model->session().setPhase(AppModel::Phase::signedOut);
        }
    };
    const AppModelServices &services = appModel->services();
    // Read once: the watch keeps this value for as long as the shell it was made for.
    const bool enabled = services.api && services.api->deferredSignupEnabled();
    return new NativeSignupGateWatch(enabled, std::move(hooks),
                                     services.defaults ? *services.defaults : UserDefaults::shared(),
                                     services.clock ? *services.clock : Clock::shared(), services.bus,
                                     QGuiApplication::applicationState());
}

// The sign-up screens over the model's own client and clock.
NativeSignupEnvironment signupEnvironment(AppModel *appModel)
{
    // Starts from the process-wide environment and replaces only what the model supplies, so a
    // model without a client or clock keeps the defaults.
    NativeSignupEnvironment environment = NativeSignupEnvironment::process();
    const AppModelServices &services = appModel->services();
    if (services.api) {
        QPointer<APIClient> api(services.api);
        environment.api = services.api;
        // The flags are functions, not values, so they are read from the client whenever asked,
        // and are false once it has gone.
        environment.nativeSignupEnabled = [api] { return api && api->nativeSignupEnabled(); };
        environment.deferredSignupEnabled = [api] { return api && api->deferredSignupEnabled(); };
    }
    if (services.clock) {
        environment.clock = services.clock;
    }
    return environment;
}

// The sign-up contents over the model: the full sign-out, and a deleted account forgotten.
NativeSignupContentServices signupContentServices(AppModel *appModel)
{
    QPointer<AppModel> model(appModel);
    const AppModelServices &services = appModel->services();
    NativeSignupContentServices content;
    content.api = services.api;
    content.clock = services.clock;
    content.appModel = model;
    // Staged notes are kept apart by account and by sign-up flow, both of which the caller
    // supplies.
    content.notes.stageStore = [](QUuid account, QUuid flow) { return SignupNotesStageStore(account, flow); };
    QPointer<APIClient> api(services.api);
    content.notes.upload = [api](QVector<SignupNotesStage::Note> notes, QUuid account, bool keep, bool match) {
        return AppleNotesImporter::uploadStagedNotes(api.data(), std::move(notes), account, keep, match);
    };
    content.signOut = [model] {
        if (model) {
            model->sessionFlow().signOut();
        }
    };
    content.forgetDeletedAccount = forgetDeletedSignupAccount([model] {
        // removeV2 is a callable that may be unset, hence the second test before the call.
        if (model && model->services().signupDrafts.removeV2) {
            model->services().signupDrafts.removeV2();
        }
    });
    return content;
}

// Returned without a parent; the stacked layout adopts it when it is added.
QWidget *startUpScreen()
{
    auto *screen = new QWidget();
    screen->setAutoFillBackground(true);
    QPalette palette = screen->palette();
    palette.setColor(QPalette::Window, Theme::canvas);
    screen->setPalette(palette);
    auto *layout = new QVBoxLayout(screen);
    layout->addWidget(new BusyIndicator(screen), 0, Qt::AlignCenter);
    return screen;
}

} // namespace

// The model must not be null here, as it is dereferenced at once. Later it may go first, which
// refresh() allows for.
RootView::RootView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_layout(new QStackedLayout(this))
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::canvas);
    setPalette(palette);
    // Comes before the first build(), which may already make a sign-up screen.
    installNativeSignupContents(signupContentServices(model));
    m_kind = screenFor(*model);
    m_screen = build(m_kind);
    m_layout->addWidget(m_screen);
    // The first screen was chosen directly above, so these connections serve later changes only.
    connect(&model->sessionFlow(), &SessionFlow::openWorkEndRequested, this, &RootView::saveOpenWork);
    connect(&model->session(), &SessionState::phaseChanged, this, &RootView::refresh);
    connect(&model->session(), &SessionState::needsNativeSignupChanged, this, &RootView::refresh);
}

RootView::~RootView()
{
    // Qt ignores this request if the filter was never installed or eventFilter() has already
    // removed it.
    qApp->removeEventFilter(this);
}

// build() wraps the shell in the verified content, so it is normally found by searching the
// children; the direct cast covers a screen that is itself the shell. The other screens give null.
Shell *RootView::shell() const
{
    if (!m_screen) {
        return nullptr;
    }
    if (auto *shell = qobject_cast<Shell *>(m_screen)) {
        return shell;
    }
    return m_screen->findChild<Shell *>();
}

// Only the shell has work to finish; on the other screens this does nothing.
void RootView::finish()
{
    if (Shell *shown = shell()) {
        shown->finish();
    }
}

void RootView::saveOpenWork()
{
    if (Shell *shown = shell()) {
        shown->renewPage();
    }
}

// The sign-up flag matters only when signed out, and only if the client has deferred sign-up
// enabled. Signed out with the flag set but no client, or with the feature off, gives the entry
// screen.
RootView::Screen RootView::screenFor(const AppModel &model)
{
    switch (model.session().phase()) {
    case AppModel::Phase::booting:
        return Screen::startUp;
    case AppModel::Phase::signedIn:
        return Screen::shell;
    case AppModel::Phase::signedOut:
        break;
    }
    const APIClient *api = model.services().api;
    const bool deferred = api && api->deferredSignupEnabled();
    return model.session().needsNativeSignup() && deferred ? Screen::signupV2 : Screen::entry;
}

void RootView::refresh()
{
    if (!m_model) {
        return;
    }
    const Screen wanted = screenFor(*m_model);
    // One step in the model can raise both signals. The second finds the kind unchanged and stops
    // here, so the screen is not built twice.
    if (wanted == m_kind) {
        return;
    }
    // No transition of its own: the old screen finishes and goes, the new one is built from nothing.
    finish();
    QWidget *old = m_screen;
    m_kind = wanted;
    m_screen = build(wanted);
    m_layout->addWidget(m_screen);
    // The new screen becomes current before the old one leaves the layout, so the stack never
    // falls back to another widget in between.
    m_layout->setCurrentWidget(m_screen);
    m_layout->removeWidget(old);
    old->hide();
    // Deleted later, not now: the change may have begun in a callback of the old screen, such as
    // its sign-out, whose code is still running.
    old->deleteLater();
}

// Returns the screen without a parent for the caller to add to the layout. Needs a live model,
// which the constructor requires and refresh() checks.
QWidget *RootView::build(Screen screen)
{
    QPointer<AppModel> model = m_model;
    QWidget *built = nullptr;
    switch (screen) {
    case Screen::startUp:
        built = startUpScreen();
        break;
    case Screen::signupV2:
        built = new NativeSignupHostV2(
            [model] {
                if (model) {
                    model->sessionFlow().signOut();
                }
            },
            [model](QUuid accountId) { return finishSignup(model, accountId); }, signupEnvironment(m_model));
        break;
    case Screen::entry:
        // The entry screen is handed a maker for the sign-in view, not a finished view, and
        // supplies the callback with which that view starts the sign-up.
        built = new NativeSignupEntry([model](QUuid accountId) { return finishSignup(model, accountId); },
                                      [model](std::function<void()> startSignup) -> QWidget * {
                                          auto *view = new SignInView(model.data());
                                          view->setStartSignup(std::move(startSignup));
                                          return view;
                                      },
                                      signupEnvironment(m_model));
        break;
    case Screen::shell:
        built = new NativeSignupVerifiedContent(
            makeGateWatch(m_model),
            [model] {
                if (model) {
                    model->sessionFlow().signOut();
                }
            },
            new Shell(m_model));
        break;
    }
    if (screen != Screen::startUp && !m_painted) {
        // A screen covered by opaque children never gets a paint event of its own, so the
        // first paint anywhere inside it counts.
        qApp->installEventFilter(this);
    }
    return built;
}

// Sees the events of the whole application until the first match, then removes itself. It runs
// before the widget gets the event, so the signal goes out just ahead of the drawing.
bool RootView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && !m_painted && m_kind != Screen::startUp && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // Paints elsewhere do not count: isAncestorOf() holds only within one window, so a
        // separate dialog is passed over too.
        if (widget == m_screen || m_screen->isAncestorOf(widget)) {
            // Set before the signal, so a slot that asks screenHasPainted() already gets true.
            m_painted = true;
            qApp->removeEventFilter(this);
            Q_EMIT screenPainted(m_kind);
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillary
