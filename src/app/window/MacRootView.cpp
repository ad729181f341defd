/*
 * Shows one full-window screen at a time, chosen from the model's state. Each state change runs
 * refresh, which works out the wanted screen and replaces the current one only if its kind
 * differs. Screens reach back to the model through callbacks holding guarded pointers, and the
 * changes they make there can bring the next refresh. An application-wide event filter reports the
 * first paint of a screen other than the start-up one.
 */
#include "MacRootView.h"

#include "BusyIndicator.h"
#include "MacShell.h"
#include "PasswordResetSheet.h"
#include "MacSignInView.h"
#include "NativeSignupEntry.h"
#include "NativeSignupHostV2.h"
#include "NativeSignupVerifiedContent.h"
#include "api/APIClient.h"
#include "app/model/MacModel.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QStackedLayout>
#include <QUuid>
#include <QVBoxLayout>

namespace quillary {
namespace {

// The error of a failed finish goes to the sign-up view that called it.
QCoro::Task<void> finishSignup(QPointer<MacModel> model, QString accountId)
{
    if (!model) {
        co_return;
    }
    // QUuid::fromString returns a null id for malformed text instead of failing.
    QCoro::Task<void> finishing = model->finishNativeSignup(QUuid::fromString(accountId));
    co_await std::move(finishing);
}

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

MacRootView::MacRootView(MacModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_layout(new QStackedLayout(this))
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::canvas);
    setPalette(palette);
    // The model is dereferenced here, so it must not be null on construction; later uses allow for
    // it having gone.
    m_kind = screenFor(*model);
    m_screen = build(m_kind);
    m_layout->addWidget(m_screen);
    connect(model, &MacModel::stateChanged, this, &MacRootView::refresh);
}

MacRootView::~MacRootView()
{
    // Still installed if no screen past start-up has painted.
    qApp->removeEventFilter(this);
}

MacRootView::Screen MacRootView::screenFor(const MacModel &model)
{
    switch (model.phase()) {
    case MacModel::Phase::booting:
        return Screen::startUp;
    case MacModel::Phase::signedIn:
        return Screen::shell;
    case MacModel::Phase::signedOut:
        break;
    }
    const APIClient *api = model.services().api;
    const bool deferred = api && api->deferredSignupEnabled();
    // The second sign-up host needs both the model's flag and the client's setting; with either
    // missing, or no client, the entry screen is shown.
    return model.needsNativeSignup() && deferred ? Screen::signupV2 : Screen::entry;
}

void MacRootView::refresh()
{
    if (!m_model) {
        return;
    }
    const Screen wanted = screenFor(*m_model);
    // State changes that keep the same kind must leave the screen alone, as rebuilding would throw
    // away what it holds.
    if (wanted == m_kind) {
        return;
    }
    // No transition of its own: the old screen goes, the new one is built from nothing.
    QWidget *old = m_screen;
    m_kind = wanted;
    m_screen = build(wanted);
    m_layout->addWidget(m_screen);
    m_layout->setCurrentWidget(m_screen);
    m_layout->removeWidget(old);
    // Removing a widget from the layout leaves it a child of this view, so it is hidden until
    // deletion.
    old->hide();
    // Deletion waits for the event loop because this refresh may be running inside a callback of
    // the old screen.
    old->deleteLater();
}

QWidget *MacRootView::build(Screen screen)
{
    QPointer<MacModel> model = m_model;
    QWidget *built = nullptr;
    switch (screen) {
    case Screen::startUp:
        built = startUpScreen();
        break;
    case Screen::signupV2:
        built = new NativeSignupHostV2(
            [model] {
                if (model) {
                    model->signOut();
                }
            },
            [model](QString accountId) { return finishSignup(model, std::move(accountId)); });
        break;
    case Screen::entry:
        built = new NativeSignupEntry([model](QString accountId) { return finishSignup(model, std::move(accountId)); },
                                      new MacSignInView(m_model));
        break;
    case Screen::shell:
        built = new NativeSignupVerifiedContent(
            [model] {
                if (model) {
                    // Set before the phase, so a refresh caused by the phase change already sees
                    // it. While the phase is still signed in, the flag alone does not change the
                    // screen.
                    model->setNeedsNativeSignup(true);
                    model->setPhase(MacModel::Phase::signedOut);
                }
            },
            [model] {
                if (model) {
                    model->signOut();
                }
            },
            new MacShell(m_model));
        break;
    }
    // A screen replaced before it painted leads here again; Qt then moves the filter instead of
    // adding a second one.
    if (screen != Screen::startUp && !m_painted) {
        // A screen covered by opaque children never gets a paint event of its own, so the
        // first paint anywhere inside it counts.
        qApp->installEventFilter(this);
    }
    return built;
}

bool MacRootView::eventFilter(QObject *watched, QEvent *event)
{
    // m_painted is never reset, so screenPainted is emitted at most once in this view's life.
    if (event->type() == QEvent::Paint && !m_painted && m_kind != Screen::startUp && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == m_screen || m_screen->isAncestorOf(widget)) {
            m_painted = true;
            qApp->removeEventFilter(this);
            Q_EMIT screenPainted(m_kind);
        }
    }
    // The base returns false, so the paint still goes on to its widget; the signal therefore comes
    // just before the painting.
    return QWidget::eventFilter(watched, event);
}

} // namespace quillary
