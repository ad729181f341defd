// The process entry: one running application per user, links from the desktop go to it.
#include "app/model/AppServices.h"
#include "app/model/AppModel.h"
#include "app/model/GoogleAuth.h"
#include "app/model/NativeSignupSessionGate.h"
#include "api/APIClient.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "app/ui/AppStyle.h"
#include "app/ui/FocusRing.h"
#include "app/ui/LinkRefusalNotice.h"
#include "app/ui/Theme.h"
#include "window/MainWindow.h"
#include "window/OnceLater.h"
#include "window/AppMenus.h"
#include "window/QuillaryApp.h"
#include "window/QuitSignals.h"
#include "window/StartupProbe.h"
#include "agent/BotDraftTaskPieces.h"
#include "agent/ItemAgentPanel.h"
#include "chat/ItemChatPanelPortImpl.h"
#include "guide/ReleaseHighlights.h"
#include "media/MediaPlayerPortImpl.h"
#include "media/MediaDownloads.h"
#include "platform/DisplayLocale.h"
#include "platform/NotificationBus.h"
#include "platform/ProcessMemory.h"
#include "platform/SingleInstance.h"
#include "store/LibraryStore.h"
#include "sync/LibrarySync.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QIcon>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <dlfcn.h>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <memory>

using namespace quillary;

// The process's services, with the release notes marked seen when a new account finishes signing up.
static AppModel::Services appModelServices()
{
    AppModel::Services services = processModelServices();
    services.markWhatsNewSeen = [] { WhatsNewSeen::shared().markSeen(); };
    // The sign-up gate's answer decides the first screen: asked as the model is made, it is on
    // its way while the window is built and mapped, and the bootstrap awaits that answer.
    if (services.api && services.api->deferredSignupEnabled()) {
        services.sessionGate = NativeSignupSessionGate::evaluateAhead(
            [] { return NativeSignupSessionGate::evaluate(APIClient::shared(), UserDefaults::shared(), Clock::shared()); });
    }
    return services;
}

namespace {

// Runs once the window has drawn its first frame: the expose that brings the window on screen
// is painted while it is delivered, and the call is queued behind what that drawing queued for
// its next turn (the screen's own follow-ups).
class AfterFirstFrame : public OnceLater {
public:
    AfterFirstFrame(QWindow *window, std::function<void()> run)
        : OnceLater(window, std::move(run))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { runNextTurn(); });
        }
        return QObject::eventFilter(watched, event);
    }
};

// Fontconfig reads its configuration and caches (some tens of files) on first use, which the
// window's first text would wait for. Qt's fonts go through the fontconfig that Qt itself
// loaded: the same library is started here on a thread while the display is being opened.
std::thread startFontconfig()
{
    using Init = int (*)();
    if (auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"))) {
        return std::thread(init);
    }
    return {};
}

// A process's first use of the session bus connects to it, and where the desktop session does
// not say where the bus is, that means starting a helper program to find it: tens of
// milliseconds that the window's first showing would wait for (its menu bar and its
// accessibility both ask the bus). The connection is made on a thread of its own while the
// application is being set up, and the window finds it made. It starts before the application
// object, while the process is still small to copy for the helper.
std::thread connectSessionBusAhead()
{
    // Qt takes the first thread that asks it anything for the application's main thread.
    QThread::currentThread();
    return std::thread([] { QDBusConnection::sessionBus(); });
}

// Qt keeps its list of the installed fonts, and the fallback faces of each face asked for, for the
// whole process; both come from fontconfig and cost some milliseconds at the first text. Looked
// up here on a thread for the faces the first screen sets its text in, the window's first text
// finds them ready.
std::thread prepareFonts()
{
    return std::thread([faces = QList<QFont>{Theme::textFont(13), Theme::displayFont(13), Theme::displayFont(13, MDFontWeight::medium)}] {
        for (const QFont &face : faces) {
            QFontMetrics(face).horizontalAdvance(QStringLiteral("Quillary"));
        }
    });
}

// Helper threads of the start-up, joined before the application object goes (one that is still
// at work when the process leaves at once, as a second start does, is waited for).
class StartupThreads {
public:
    StartupThreads() = default;
    StartupThreads(const StartupThreads &) = delete;
    StartupThreads &operator=(const StartupThreads &) = delete;
    ~StartupThreads()
    {
        for (std::thread &thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    void add(std::thread thread) { m_threads.push_back(std::move(thread)); }

private:
    std::vector<std::thread> m_threads;
};

void afterFirstFrame(QWidget *window, std::function<void()> run)
{
    if (QWindow *handle = window->windowHandle()) {
        new AfterFirstFrame(handle, std::move(run));
    } else {
        run();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    StartupProbe::markProcessStart();
    // The desktop's leave to take the keyboard, read before the application takes it for
    // itself: a start that hands its link over gives it to the running one.
    const QString activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN", qEnvironmentVariable("DESKTOP_STARTUP_ID"));
    // Set while this is the only thread.
    limitFreedMemoryKept();
    std::thread fontconfig = startFontconfig();
    std::thread sessionBus = connectSessionBusAhead();
    QApplication application(argc, argv);
    StartupThreads helpers;
    helpers.add(std::move(sessionBus));
    if (fontconfig.joinable()) {
        fontconfig.join();
    }
    helpers.add(prepareFonts());
    QCoreApplication::setOrganizationName(QStringLiteral("Quillary"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillary"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillary"));
    installDisplayLocale();

    // The desktop passes a "quillarymac" link as the only argument; nothing else is read.
    QStringList links;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 2 && arguments.at(1).startsWith(QLatin1String("quillarymac:"), Qt::CaseInsensitive)) {
        links.append(arguments.at(1));
    }
    SingleInstance instance;
    if (instance.start(links, activationToken) == SingleInstance::Role::forwarded) {
        return 0;
    }
    // The desktop's ending signals quit as File → Quit does.
    QuitSignals quitSignals([] { AppMenus::closeAllWindows(); });

    // One look on every desktop: the palette is dark and does not follow the system's.
    QApplication::setStyle(new AppStyle);
    QApplication::setPalette(Theme::applicationPalette());
    QApplication::setFont(Theme::textFont(13));
    FocusRing::install(&application);

    installProcessServices();
    // Links handed to the desktop's browser; one it could not open is said in the window.
    installDesktopLinks();
    // Google sign-in shows its page in the desktop's browser; the callback comes back as a link.
    GoogleAuth::shared().setOpener([](const QUrl &page) { return QDesktopServices::openUrl(page); });
    LibrarySync::shared().setMediaDownloads([] { return MediaDownloads::shared().runMediaDownloads(); });
    MediaPlayerPort::install(&MediaPlayerPortImpl::shared());
    ItemChatPanelPort::install(&ItemChatPanelPortImpl::shared());
    // Accounts with the agent meet it beside the item page, and its views open drafts.
    ItemChatPanelPortImpl::shared().setAgentPanelMaker([](const QString &itemId, AppModel *model, QWidget *parent) -> QWidget * {
        return new ItemAgentPanel(itemId, model, {}, parent);
    });
    installBotDraftAndTaskPieces(BotClient::shared());
    QuillaryApp app([] { return std::make_unique<AppModel>(appModelServices()); }, NotificationBus::shared());
    app.setStore([] { return LibraryStore::shared(); });
    // The model before its window, and its first requests handed to the network thread.
    app.model();
    QCoreApplication::sendPostedEvents();
    MainWindow *window = app.window();
    StartupProbe::watch(window);
    window->resize(1200, 800);
    window->show();
    // The window's icon is looked up in the icon theme and drawn from its SVG (loading Qt's SVG
    // engine) once the first frame is on screen; it is no part of that frame.
    afterFirstFrame(window, [] {
        QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quillary"), QIcon(QStringLiteral(":/quillary.svg"))));
        // What the start took and freed (the store's first reads, the first pages, the fonts'
        // set-up) lies amid the heap, where the allocator would keep it: it goes back once the
        // start is over.
        QTimer::singleShot(1000, [] { returnFreedMemory(); });
    });
    if (!links.isEmpty()) {
        app.openURLs(links);
    }
    QObject::connect(&instance, &SingleInstance::requestReceived, &app,
                     [&app](const QStringList &urls, const QString &token) { app.openURLs(urls, token); });
    return QApplication::exec();
}
