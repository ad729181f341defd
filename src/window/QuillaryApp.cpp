#include "QuillaryApp.h"

#include "DeveloperProbes.h"
#include "MainWindow.h"
#include "WindowOverlays.h"
#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "app/model/ItemActions.h"
#include "guide/Updater.h"
#include "guide/CrashReporter.h"
#include "platform/Diagnostics.h"
#include "store/LibraryStore.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace quillary {

namespace {

// Long enough for a large sync batch to commit; short enough that a stuck disk does not keep
// a quitting application alive.
constexpr std::chrono::seconds kQuitFinishBound{10};
constexpr int kQuitFinishRounds = 6;
// How long a quit waits for the final saves of the pages to be answered: a slow service's
// answer, not a hung one. What is still on its way then is cut and stays queued for the next
// start; that takes only the store, hence the shorter second bound.
constexpr std::chrono::seconds kQuitSavesBound{5};
constexpr std::chrono::seconds kQuitCutSavesBound{2};

// Runs the loop, without user input, until the actions' counted saves are over or the bound
// has passed.
void settleSavesBeforeQuit(ItemActions &actions, std::chrono::milliseconds bound)
{
    if (actions.noteSavesRunning() == 0) {
        return;
    }
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&actions, &ItemActions::noteSavesSettled, &loop, &QEventLoop::quit);
    limit.start(bound);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

QuillaryApp::QuillaryApp(ModelFactory makeModel, NotificationBus &bus, QObject *parent)
    : QObject(parent)
    , m_makeModel(std::move(makeModel))
    , m_bus(bus)
    , m_updater(Updater::shared())
{
    // Our own reporting client; it starts only with an https endpoint and outside test runs.
    auto reporter = std::make_shared<CrashReporter>(CrashReporter::defaultFolder());
    Diagnostics::setSink(reporter);
    startCrashReporting();
    connect(qGuiApp, &QCoreApplication::aboutToQuit, this, [reporter] { reporter->endSession(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &QuillaryApp::activationChanged);
    connect(qGuiApp, &QCoreApplication::aboutToQuit, this, &QuillaryApp::finishBeforeQuit);
}

QuillaryApp::~QuillaryApp()
{
    // The window's widgets observe the model: they finish, then go first.
    if (m_window) {
        m_window->finish();
    }
    m_window.reset();
}

AppModel *QuillaryApp::model()
{
    if (!m_model) {
        m_model = m_makeModel();
    }
    return m_model.get();
}

MainWindow *QuillaryApp::window()
{
    if (!m_window) {
        m_window = std::make_unique<MainWindow>(model(), m_bus);
        // Developer builds started with the probe switch only; otherwise probe links are unknown.
        DeveloperProbes::installIfSwitchedOn(*model());
    }
    return m_window.get();
}

void QuillaryApp::openURLs(const QStringList &urls, const QString &activationToken)
{
    MainWindow *main = window();
    for (const QString &url : urls) {
        // Held back by what cannot give way (the user's unsaved words, an import running), the
        // link is dropped: the window, brought forward below, shows that instead.
        if (main->makeWayForLink(url)) {
            model()->handleDeepLink(url);
        }
    }
    WindowOverlays::bringForward(main, activationToken);
}

void QuillaryApp::setStore(std::function<LibraryStore *()> store)
{
    m_store = std::move(store);
}

void QuillaryApp::finishBeforeQuit()
{
    // The window's pages finish (their editors' final saves start) while it and the model are
    // whole; only then does it go.
    if (m_window) {
        m_window->finish();
    }
    m_window.reset();
    // What they handed over, and the saves and renames already on their way, are answered
    // while the session and the connection are whole.
    if (m_model) {
        settleSavesBeforeQuit(m_model->actions(), kQuitSavesBound);
    }
    // Requests still in flight end now, while the model and the store can take their failures
    // (a write goes back into the queue); left hanging they would outlive the process's objects.
    if (m_model && m_model->services().api) {
        m_model->services().api->shutDown();
        settleSavesBeforeQuit(m_model->actions(), kQuitCutSavesBound);
    }
    LibraryStore *store = m_store ? m_store() : nullptr;
    if (store) {
        // The store's answers to the work it finished are queued to this thread: deliver them,
        // so the tasks waiting on them end before the process does. A task resumed so may ask
        // the store once more (the library's rows lead to a read of unsent note texts): a few
        // rounds, within the one bound, let such a chain end too.
        QDeadlineTimer deadline(kQuitFinishBound);
        for (int round = 0; round < kQuitFinishRounds; ++round) {
            const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
            const bool finished = store->finishPendingWork(left);
            QCoreApplication::sendPostedEvents();
            if (!finished) {
                captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreQuitUnfinished));
                break;
            }
        }
    } else {
        QCoreApplication::sendPostedEvents();
    }
}

void QuillaryApp::activationChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive && m_model) {
        m_model->sessionFlow().applicationActivated();
    }
}

} // namespace quillary
