/*
 * Turns model changes and window commands into widgets on screen. Handlers such as onCommand() and
 * onModelChanged() record what should be up in the open flags and m_destination; showPage() then
 * swaps the page, and syncLayers() builds or retires panels to match the flags. From there
 * layoutLayers() places and stacks the layers by hand, and writeQuietFlag() tells the shared tour
 * controller whether the home page is uncovered. Navigation is asked of the model and comes back
 * as destinationChanged, which is what replaces the page. Ending takes two steps: finish() while
 * window and models are alive, then the destructor, which deletes the child widgets before the
 * models they show.
 */
#include "Shell.h"

#include "FileDropController.h"
#include "ChatFrame.h"
#include "DropOverlay.h"
#include "FeedbackModal.h"
#include "HomeView.h"
#include "import/ImportSheet.h"
#include "LibraryFrame.h"
#include "MapView.h"
#include "Rail.h"
#include "WhatsNewSheet.h"
#include "WindowOverlays.h"

#include "api/APIClient.h"
#include "agent/BotTaskNotifier.h"
#include "agent/BotThreadModel.h"
#include "app/model/FindController.h"
#include "window/FindBar.h"
#include "app/model/SpotlightGuideController.h"
#include "app/ui/MotionPrefs.h"
#include "app/ui/SpotlightAnchors.h"
#include "guide/SpotlightOverlay.h"
#include "chat/ChatModel.h"
#include "chat/ItemChatModel.h"
#include "item/ItemDetail.h"
#include "media/Playback.h"
#include "media/YouTubeController.h"
#include "media/PlayerSurfaces.h"
#include "app/model/WindowCommands.h"
#include "app/ui/Theme.h"
#include "platform/Diagnostics.h"
#include "platform/NotificationBus.h"
#include "store/LibraryStore.h"

#include <QHBoxLayout>
#include <QApplication>
#include <QTextDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <QCoroTask>

namespace quillary {

namespace {

// The last shell built: a shell replaced by a newer one must not make the tour forget the
// user the newer one has just given it.
Shell *g_currentShell = nullptr;

} // namespace

// The order matters: the widgets that layoutLayers() uses unchecked (rail, find host, notice) come
// first, then the first page, then the connections, and last the tour's callbacks and user.
// m_destination is taken from the model here, so the first onModelChanged() does not take the
// starting page for a change.
Shell::Shell(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_chat(std::make_unique<ChatModel>())
    , m_bot(std::make_unique<BotThreadModel>(BotThreadModel::Scope::library()))
    , m_destination(model->navigation().destination())
{
    g_currentShell = this;
    // Item chat threads belong to one session.
    ItemChatModel::clearHistoryCache();
    // A plain child widget shows its parent through; filling it from the palette's Window colour
    // gives the shell an opaque ground.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::canvas);
    setPalette(palette);

    m_rail = new Rail(model, this);

    // The find bar of the editor goes in here; it shows while the find state is open.
    m_findHost = new QWidget(this);
    m_findHost->setObjectName(QStringLiteral("findBarHost"));
    m_findHost->hide();
    auto *findLayout = new QHBoxLayout(m_findHost);
    findLayout->setContentsMargins(0, 0, 0, 0);
    findLayout->addWidget(new FindBar(FindController::shared(), AppModel::busOf(model), m_findHost));

    // The notice of a quota cap refusal, over the page until the user dismisses it.
    m_noticeView = new QWidget(this);
    m_noticeView->setObjectName(QStringLiteral("refusalNotice"));
    m_noticeView->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the background and border on the notice itself; a bare rule
    // would pass down to the labels and the button inside it.
    m_noticeView->setStyleSheet(QStringLiteral("#refusalNotice { background: %1; border: 1px solid %2; "
                                               "border-radius: 12px; }")
                                    .arg(Theme::surface.name(), Theme::lineStrong.name()));
    auto *noticeColumn = new QVBoxLayout(m_noticeView);
    noticeColumn->setContentsMargins(18, 14, 18, 14);
    noticeColumn->setSpacing(6);
    m_noticeReason = new QLabel(m_noticeView);
    m_noticeReason->setFont(Theme::displayFont(15, MDFontWeight::medium));
    m_noticeReason->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Theme::ink.name()));
    m_noticeReason->setWordWrap(true);
    m_noticeDetail = new QLabel(m_noticeView);
    m_noticeDetail->setFont(Theme::textFont(13));
    m_noticeDetail->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Theme::muted.name()));
    m_noticeDetail->setWordWrap(true);
    m_noticeDismiss = new QPushButton(QStringLiteral("OK"), m_noticeView);
    m_noticeDismiss->setFont(Theme::textFont(13, MDFontWeight::medium));
    m_noticeDismiss->setCursor(Qt::PointingHandCursor);
    m_noticeDismiss->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; "
                                                  "border-radius: 8px; padding: 5px 14px; }")
                                       .arg(Theme::ink.name(), Theme::accent.name()));
    // The button clears the notice in the model and leaves the view alone. The model's change
    // signal then leads through onModelChanged() to syncNotice(), which hides it, so model and
    // view cannot disagree.
    connect(m_noticeDismiss, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->navigation().setRefusalNotice(std::nullopt);
        }
    });
    noticeColumn->addWidget(m_noticeReason);
    noticeColumn->addWidget(m_noticeDetail);
    noticeColumn->addWidget(m_noticeDismiss, 0, Qt::AlignRight);
    m_noticeView->hide();

    m_drop = new FileDropController(this, model);
    connect(m_drop, &FileDropController::dropTargetedChanged, this, &Shell::setDropTargeted);

    // This already runs syncLayers() and layoutLayers() while m_spotlight is still null, which is
    // why both test that pointer. The drop controller exists by now, so its overlay is stacked as
    // well.
    showPage();

    connect(&AppModel::busOf(model), &NotificationBus::posted, this, &Shell::onCommand);
    // The "Open" action of a background task's notice shows its conversation.
    connect(&BotDesktopNotifier::shared(), &BotDesktopNotifier::openRequested, this,
            [this](const QString &conversationId) {
                // Only when everything over the window gave way does the conversation open; a
                // sheet that must stay, such as one with unsaved words, would otherwise have the
                // page change behind it.
                const bool clear = closeSheets();
                if (clear) {
                    m_model->navigation().navigate(AppModel::Destination::chat);
                    m_bot->loadConversation(conversationId);
                }
                // Otherwise what holds the window is what the user meets instead.
                WindowOverlays::bringForward(window());
            });
    // The settings request, the page, the account's user and the refusal notice.
    connect(&model->navigation(), &Navigation::settingsRequestedChanged, this, &Shell::onModelChanged);
    connect(&model->navigation(), &Navigation::destinationChanged, this, &Shell::onModelChanged);
    connect(&model->navigation(), &Navigation::refusalNoticeChanged, this, &Shell::onModelChanged);
    connect(&model->session(), &SessionState::accountChanged, this, &Shell::onModelChanged);
    connect(&FindController::shared(), &FindController::isOpenChanged, this, &Shell::onFindOpenChanged);

    SpotlightGuideController &guide = SpotlightGuideController::shared();
    connect(&guide, &SpotlightGuideController::navigationRequestChanged, this, &Shell::onGuideNavigation);
    // One overlay over everything the shell shows, the rail and the panels included.
    m_spotlight = new SpotlightOverlay(&guide, [this] {
        QHash<SpotlightTarget, QRectF> rects;
        const QHash<SpotlightTarget, QRect> places = spotlightRects();
        for (auto it = places.cbegin(); it != places.cend(); ++it) {
            rects.insert(it.key(), QRectF(it.value()));
        }
        return rects;
    }, this);
    // The find bar and the refusal notice do not count as covering the tour; only the four panels
    // do. The flags are read at each call, so the overlay needs a refresh() after they change,
    // which syncLayers() gives it.
    m_spotlight->setCoveredCheck([this] { return m_settingsOpen || m_feedbackOpen || m_importOpen || m_whatsNewOpen; });
    // The layers that show and hide themselves; the panels come and go in syncLayers().
    for (QWidget *layer : {m_noticeView, m_findHost, dropOverlay(), static_cast<QWidget *>(m_spotlight)}) {
        if (layer) {
            layer->installEventFilter(this);
        }
    }
    SpotlightOverlay *spotlight = m_spotlight;
    MotionPrefs::shared().follow(spotlight, [spotlight](bool reduce) { spotlight->setReduceMotion(reduce); });
    connect(&SpotlightAnchors::shared(), &SpotlightAnchors::changed, this, [this] {
        // The controller hears of new or vanished targets even when no step is on show, as they
        // can decide what it does next; the overlay is redrawn only if it displays something.
        reportPresentTargets();
        if (m_spotlight->display() != SpotlightOverlay::Display::nothing) {
            m_spotlight->refresh();
        }
    });
    // Coming back to the application asks the tour to evaluate again. Dropping the returned task
    // does not cancel it: a QCoro coroutine runs on by itself.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            QCoro::Task<void> evaluation = evaluateGuide();
        }
    });

    // The tour asks the model's own service client.
    if (APIClient *api = model->services().api) {
        // The shared controller can outlive this model's client, so the offline check holds a
        // guarded pointer and answers false once the client is gone.
        guide.service = std::make_shared<APIClientGuideService>(api);
        guide.isOffline = [client = QPointer<APIClient>(api)] { return client && client->isOffline(); };
    }
    if (model->services().defaults) {
        guide.record.defaults = model->services().defaults;
    }
    // On appearance, in this order: the tour's callbacks, the first quiet flag, the user.
    guide.systemQuiet = &Shell::systemQuiet;
    announceQuietChanges(guide);
    // What the controller is given here is a static function or a lambda over a guarded model
    // pointer. None of it captures the shell, so the controller may keep these after the shell is
    // deleted.
    guide.onStart = &Shell::resignKeyWindowFirstResponder;
    guide.welcomeNoteAvailable = [weak = QPointer<AppModel>(model)](const QString &itemId) {
        return welcomeNoteAvailable(weak, itemId);
    };
    // Written without comparing, unlike in writeQuietFlag(). m_lastQuiet starts false, so a shell
    // that opens on the library, not quiet, would see no change there and leave an earlier shell's
    // value standing in the shared flags.
    m_lastQuiet = shellQuiet();
    guide.quietFlags.insert(QStringLiteral("shell"), m_lastQuiet);
    guide.quietMayHaveChanged();
    // Remembered here so that the next onModelChanged() does not read the same user as a new one
    // and reset the agent's conversation.
    m_userId = model->session().account() ? model->session().account()->userId : std::nullopt;
    guide.setUserId(m_userId);
    reportPresentTargets();

    // A refusal set before the connections above were made has sent its signal already; reading
    // the model once picks it up.
    syncNotice();
    // A request made while no shell was on screen is answered now rather than never.
    if (model->navigation().settingsRequested()) {
        onModelChanged();
    }
}

Shell::~Shell()
{
    // When shell B is built before shell A is deleted, g_currentShell is B by the time A gets
    // here, and the user B gave the tour stays. Only the last shell built signs the tour out.
    if (g_currentShell == this) {
        g_currentShell = nullptr;
        SpotlightGuideController::shared().setUserId(std::nullopt);
    }
    ItemChatModel::clearHistoryCache();
    // The pages and panels show the chat and agent models: they go before them, pages left
    // earlier and not yet deleted included.
    const QList<QWidget *> children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // Cleared before the deletions because a layer that hides while it is deleted still reaches
    // eventFilter() and coverPage(); with m_page null, coverPage() returns at once and touches no
    // half-deleted widget. Left to QWidget's own destructor, the children would go after the
    // members, and so after the models.
    m_page = nullptr;
    m_settingsPanel = nullptr;
    m_feedbackPanel = nullptr;
    m_importPanel = nullptr;
    m_whatsNewSheet = nullptr;
    m_spotlight = nullptr;
    qDeleteAll(children);
}

// The page ends before the disconnects, so what its finishing changes in the model can still be
// heard.
void Shell::finish()
{
    if (m_finished) {
        return;
    }
    endPage();
    // renewPage() tests this flag too, so a renewal that arrives after the end does not bring a
    // page back.
    m_finished = true;
    // Nothing the shell hears of from now on builds a page or a panel.
    disconnect(&AppModel::busOf(m_model), nullptr, this, nullptr);
    if (m_model) {
        disconnect(&m_model->navigation(), nullptr, this, nullptr);
        disconnect(&m_model->session(), nullptr, this, nullptr);
    }
    disconnect(&BotDesktopNotifier::shared(), nullptr, this, nullptr);
    disconnect(&FindController::shared(), nullptr, this, nullptr);
    disconnect(&SpotlightGuideController::shared(), nullptr, this, nullptr);
    disconnect(&SpotlightAnchors::shared(), nullptr, this, nullptr);
    // Removes only connections whose receiver is this shell. Those made by announceQuietChanges()
    // run from the application to the shared controller and stay in force for the next shell.
    disconnect(qApp, nullptr, this, nullptr);
}

// m_destination stays as it is, so showPage() retires the page and builds one of the same kind. On
// the home page this also asks the release-notes rule again.
void Shell::renewPage()
{
    if (!m_finished) {
        showPage();
    }
}

// Leaves m_page set and the widget undeleted: showPage() schedules the deletion itself, while
// after finish() the hidden page stays until the destructor.
void Shell::endPage()
{
    if (!m_page) {
        return;
    }
    // Hidden first, as any page the user leaves; then it finishes while all around it lives.
    m_page->hide();
    finishPage(m_page);
}

// Laying out again raises the drop overlay above the page and the rail, and lets coverPage() see
// it.
void Shell::setDropTargeted(bool targeted)
{
    if (m_dropTargeted != targeted) {
        m_dropTargeted = targeted;
        layoutLayers();
    }
}

QWidget *Shell::dropOverlay() const
{
    return m_drop ? m_drop->overlay() : nullptr;
}

// False without a model. The refusal notice is left out of the test: it can be up while the shell
// counts as quiet.
bool Shell::shellQuiet() const
{
    return m_model && m_model->navigation().destination() == AppModel::Destination::home && !m_settingsOpen &&
           !m_feedbackOpen && !m_importOpen && !m_whatsNewOpen && !FindController::shared().isOpen();
}

namespace {

// The focused text's document, whose emptying can make the window quiet without a focus change.
QMetaObject::Connection g_shellFocusedTextChanges;

} // namespace

// Runs once per process. Sender and receiver both outlive any shell, so connecting again for a
// second shell would make each focus change call the controller twice.
void Shell::announceQuietChanges(SpotlightGuideController &guide)
{
    // Everything systemQuiet() reads: the application's state, the active window and the focus
    // (a modal dialog takes it), and the text in the focused editor.
    static bool announcing = false;
    if (announcing) {
        return;
    }
    announcing = true;
    guide.quietChangesAnnounced = true;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, &guide, &SpotlightGuideController::quietMayHaveChanged);
    // At most one document is watched. Moving from editor A to editor B drops A's connection and
    // makes B's; moving to a button, or to nothing, only drops A's. The first call disconnects an
    // empty handle, which does nothing.
    connect(qApp, &QApplication::focusChanged, &guide, [&guide](QWidget *, QWidget *now) {
        QObject::disconnect(g_shellFocusedTextChanges);
        QTextDocument *document = nullptr;
        if (auto *edit = qobject_cast<QTextEdit *>(now)) {
            document = edit->document();
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(now)) {
            document = plain->document();
        }
        if (document) {
            g_shellFocusedTextChanges =
                QObject::connect(document, &QTextDocument::contentsChanged, &guide, &SpotlightGuideController::quietMayHaveChanged);
        }
        guide.quietMayHaveChanged();
    });
}

// Quiet means that the user is here and not in the middle of something: the application is active,
// a window of it is active, no modal dialog is up, and a focused multi-line editor is empty. One
// typed character makes it false. Any other focused widget, or no focus at all, counts as quiet.
bool Shell::systemQuiet()
{
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
        return false;
    }
    if (!QApplication::activeWindow() || QApplication::activeModalWidget()) {
        return false;
    }
    QWidget *focus = QApplication::focusWidget();
    if (auto *edit = qobject_cast<QTextEdit *>(focus)) {
        return edit->document()->isEmpty();
    }
    if (auto *edit = qobject_cast<QPlainTextEdit *>(focus)) {
        return edit->document()->isEmpty();
    }
    return true;
}

// Taking the focus away also fires focusChanged, so the controller is asked to look at its quiet
// state again.
void Shell::resignKeyWindowFirstResponder()
{
    if (QWidget *focus = QApplication::focusWidget()) {
        focus->clearFocus();
    }
}

// Looks in the lists already loaded first and reads the local store only if they do not hold the
// note, so the common case costs no read.
bool Shell::welcomeNoteAvailable(AppModel *model, const QString &itemId)
{
    if (!model) {
        return false;
    }
    // Both sides are lowercased, so "AB12" matches an item stored as "ab12"; the store is asked
    // with the lowercased id as well.
    const QString id = itemId.toLower();
    // While the trash is the scope, the loaded lists are passed over: finding the note there must
    // not count as having it available. The store then decides.
    if (model->library().scope().kind != AppModel::Scope::Kind::trash) {
        for (const QList<LibraryItem> *list : {&model->library().pinned(), &model->library().items()}) {
            for (const LibraryItem &item : *list) {
                if (item.userItemId.toLower() == id) {
                    return true;
                }
            }
        }
    }
    // Both the accessor and the store it returns may be absent; either way the note counts as
    // unavailable.
    LibraryStore *store = model->services().store ? model->services().store() : nullptr;
    if (!store) {
        return false;
    }
    try {
        // The guide asks while deciding on its first step; a short local read.
        const QList<LibraryItem> synced = store->syncedItemsBlocking({id});
        return !synced.isEmpty();
    } catch (...) {
        // Unreadable counts as absent, so the tour skips the note's step; the fault is reported.
        captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                          {{QStringLiteral("step"), QStringLiteral("welcome_note")}}, std::current_exception());
        return false;
    }
}

// No Qt layout manages the shell's direct children, so each resize has to place them anew.
void Shell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

// Only watches: the event goes on to its widget. Qt has set the layer's hidden state by the time
// Show or Hide is delivered, so coverPage() reads the new one.
bool Shell::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        coverPage();
    }
    return QWidget::eventFilter(watched, event);
}

// Commands set a flag and let syncLayers() do the work, so repeating one for a panel that is
// already up builds no second panel. Names not listed here are ignored.
void Shell::onCommand(const QString &name, const QVariantMap &userInfo)
{
    if (name == QLatin1String(WindowCommands::kSettings)) {
        const std::optional<QString> tabName = WindowCommands::textObject(userInfo);
        const std::optional<SettingsModal::Tab> tab =
            tabName ? SettingsModal::tabFromName(*tabName) : std::nullopt;
        // A command with no text, or with text that names no tab, opens the general section.
        openSettings(tab.value_or(SettingsModal::Tab::general));
    } else if (name == QLatin1String(WindowCommands::kFeedback)) {
        m_feedbackOpen = true;
        syncLayers();
    } else if (name == QLatin1String(WindowCommands::kWhatsNew)) {
        // While the notes are already up, a second command does not change who is recorded as
        // having opened them. Missing text counts as the shell's own entry.
        if (!m_whatsNewOpen) {
            const bool fromSettings = WindowCommands::textObject(userInfo) == QStringLiteral("settings");
            m_whatsNewEntry = int(fromSettings ? WhatsNewSheet::Entry::settings : WhatsNewSheet::Entry::shell);
        }
        m_whatsNewOpen = true;
        syncLayers();
    } else if (name == QLatin1String(WindowCommands::kImport)) {
        m_importOpen = true;
        syncLayers();
    } else if (name == QLatin1String(WindowCommands::kLibraryReload) ||
               name == QLatin1String(Notifications::kBotChangedLibrary)) {
        QCoro::Task<void> refresh = refreshLibrary(m_model);
    } else if (name == QLatin1String(WindowCommands::kGuideReplay)) {
        // Navigates before it starts the tour, see replayGuide().
        replayGuide();
    } else if (name == QLatin1String(WindowCommands::kSearchFocus) && m_model &&
               m_model->navigation().destination() != AppModel::Destination::library) {
        // The library's header is not there to hear it: bring the page up, then focus its field.
        m_model->navigation().navigate(AppModel::Destination::library);
        // m_page is read after navigate(), because the change of destination replaces it through
        // onModelChanged(). The cast yields null if the library did not come up, and then nothing
        // is focused.
        if (auto *library = qobject_cast<LibraryFrame *>(m_page)) {
            library->focusSearch();
        }
    }
}

// A sheet named in `keep` that is not up gives a null panel, so nothing is spared.
bool Shell::closeSheets(std::optional<Sheet> keep, bool keptChanges)
{
    return WindowOverlays::makeWay(window(), {keep ? sheetPanel(*keep) : nullptr, keptChanges});
}

QWidget *Shell::sheetPanel(Sheet sheet) const
{
    switch (sheet) {
    case Sheet::settings: return m_settingsPanel;
    case Sheet::feedback: return m_feedbackPanel;
    case Sheet::import: return m_importPanel;
    case Sheet::whatsNew: return m_whatsNewSheet;
    }
    return nullptr;
}

// Tab and flag are set before syncLayers(), which builds a missing panel from them. With the flag
// true it always leaves a panel behind, so the pointer is used below without a test.
void Shell::openSettings(SettingsModal::Tab tab)
{
    m_settingsTab = tab;
    m_settingsOpen = true;
    syncLayers();
    // Already up: the section asked for is shown, whichever the user had moved to.
    m_settingsPanel->setInitialTab(tab);
}

void Shell::closeSettings()
{
    m_settingsOpen = false;
    syncLayers();
}

void Shell::closeFeedback()
{
    m_feedbackOpen = false;
    syncLayers();
}

void Shell::closeImport()
{
    m_importOpen = false;
    syncLayers();
}

void Shell::dismissWhatsNew()
{
    m_whatsNewOpen = false;
    syncLayers();
}

// Only settings is closed; another panel that is open stays, and the tour's overlay stays covered
// by it. The home page is asked for before the tour starts, so its targets can exist by then.
// Without a signed-in user the page still changes but no tour starts.
void Shell::replayGuide()
{
    m_settingsOpen = false;
    syncLayers();
    if (m_model) {
        m_model->navigation().navigate(AppModel::Destination::home);
    }
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    if (guide.userId()) {
        guide.stop();
        guide.start();
    }
}

// One handler serves several signals. Each part compares the model with what the shell last acted
// on, so a call for one change does not repeat the work of another, and calls that nest are
// harmless.
void Shell::onModelChanged()
{
    if (!m_model) {
        return;
    }
    AppModel &model = *m_model;

    if (model.navigation().settingsRequested()) {
        // Cleared before anything opens: the setter can signal and enter this handler again, and
        // the nested call must find no request. If closeSheets() then refuses, the request is
        // spent and does not open settings later.
        model.navigation().setSettingsRequested(false);
        // True only when the panel is up on another section. With privacy selected, showing
        // general would change what the user is looking at; with no panel, or general selected,
        // nothing kept is changed.
        const bool otherSection = m_settingsPanel && m_settingsPanel->selectedTab() != SettingsModal::Tab::general;
        if (closeSheets(Sheet::settings, otherSection)) {
            openSettings(SettingsModal::Tab::general);
        }
    }

    if (model.navigation().destination() != m_destination) {
        const AppModel::Destination destination = model.navigation().destination();
        // Stored before the calls below, since showPage() builds from it and a nested
        // onModelChanged() must not see the same change again.
        m_destination = destination;
        // The find bar never outlives the page it searched, and no media keeps playing off
        // the library page.
        FindController::shared().close();
        if (destination != AppModel::Destination::library) {
            Playback::shared().stop();
            YouTubeController &youtube = YouTubeController::shared();
            youtube.pause();
            youtube.setDocked(false);
        }
        showPage();
    }

    const std::optional<QString> userId = model.session().account() ? model.session().account()->userId : std::nullopt;
    // Signing out counts as a change too: going from a user to none clears the tour's user. An
    // account update that keeps the user id leaves tour and conversation alone.
    if (userId != m_userId) {
        m_userId = userId;
        SpotlightGuideController::shared().setUserId(userId);
        // The agent's conversation belongs to the account that had it.
        m_bot->loadConversation(std::nullopt);
    }

    syncNotice();
    writeQuietFlag();
}

// syncLayers() shows or hides the find host to match the controller and writes the quiet flag,
// which depends on the find bar as well.
void Shell::onFindOpenChanged()
{
    syncLayers();
}

void Shell::onGuideNavigation()
{
    const std::optional<SpotlightNavigation> &request = SpotlightGuideController::shared().navigationRequest();
    if (!request || !m_model) {
        return;
    }
    // Copied, because navigating can lead back into the controller and change the request that the
    // reference points to while the item id is still needed.
    const SpotlightNavigation navigation = *request;
    switch (navigation.page) {
    case SpotlightPage::home:
        m_model->navigation().navigate(AppModel::Destination::home);
        break;
    case SpotlightPage::library:
        m_model->navigation().navigate(AppModel::Destination::library);
        break;
    case SpotlightPage::note:
        // The item chat is closed and the library brought up before the item is selected, so the
        // note itself is what appears there.
        m_model->navigation().setItemChatOpen(false);
        m_model->navigation().navigate(AppModel::Destination::library);
        m_model->library().selectItem(navigation.itemId);
        break;
    }
}

// Builds the page for m_destination, which the caller has already set, and brings the other layers
// in line with it.
void Shell::showPage()
{
    if (m_page) {
        endPage();
        // Deleted later, not now: the change of page can start from a click inside the old page,
        // whose code is then still running. Until that deletion it stays a hidden child of the
        // shell.
        m_page->deleteLater();
    }
    switch (m_destination) {
    case AppModel::Destination::home:
        m_page = new HomeView(m_model, false, this);
        // A release the user has not seen opens its notes once, when the home page appears.
        if (!m_whatsNewOpen && WhatsNewSeen::shared().applyOpeningRule() == WhatsNewOpening::open) {
            // Sets only the flag and the entry; syncLayers() at the end builds the sheet, over the
            // new page. With the sheet already up the rule is not consulted at all.
            m_whatsNewOpen = true;
            m_whatsNewEntry = int(WhatsNewSheet::Entry::home);
        }
        break;
    case AppModel::Destination::library: {
        // Set before the frame is constructed, so the frame has the factory whenever it first
        // needs an item page.
        LibraryFrame::setItemPageFactory(&ItemDetail::create);
        auto *library = new LibraryFrame(m_model, this);
        m_page = library;
        // The floating players sit over the detail pane.
        PlayerSurfaces::attachToLibrary(library, m_model, [library] { return library->detail(); });
        break;
    }
    case AppModel::Destination::chat:
        // The page borrows the shell's two models. They outlive it, so leaving the chat and coming
        // back builds a new page over the same conversations.
        m_page = new ChatFrame(m_chat.get(), m_bot.get(), m_model, this);
        break;
    case AppModel::Destination::map:
        m_page = new MapView(m_model, this);
        break;
    }
    // Qt keeps a child added to an already visible parent hidden until it is shown explicitly.
    m_page->show();
    syncLayers();
}

// Makes the panels match the flags. For each one, open without a panel builds it, closed with a
// panel retires it, and the other two cases do nothing, so this can be called after any change.
// Layout, quiet flag and tour follow, as all three depend on which panels are up.
void Shell::syncLayers()
{
    if (m_settingsOpen && !m_settingsPanel) {
        m_settingsPanel = new SettingsModal(m_model, m_settingsTab, [this] { closeSettings(); }, this);
        m_settingsPanel->show();
    } else if (!m_settingsOpen && m_settingsPanel) {
        // Hidden at once and deleted later, since the panel's own close callback can be what led
        // here. The pointer is cleared straight away, so opening again before the deletion builds
        // a fresh panel.
        m_settingsPanel->hide();
        m_settingsPanel->deleteLater();
        m_settingsPanel = nullptr;
    }
    // Reached when an open panel is asked for another tab: up with general and asked for privacy,
    // the two differ and the panel is moved.
    if (m_settingsPanel && m_settingsPanel->initialTab() != m_settingsTab) {
        m_settingsPanel->setInitialTab(m_settingsTab);
    }
    if (m_feedbackOpen && !m_feedbackPanel) {
        m_feedbackPanel = new FeedbackModal([this] { closeFeedback(); }, this);
        m_feedbackPanel->show();
    } else if (!m_feedbackOpen && m_feedbackPanel) {
        m_feedbackPanel->hide();
        m_feedbackPanel->deleteLater();
        m_feedbackPanel = nullptr;
    }
    // Each showing of the import panel is a new one, so it starts with a new importer.
    if (m_importOpen && !m_importPanel) {
        m_importPanel = new ImportSheet(m_model, [this] { closeImport(); }, this);
        m_importPanel->show();
    } else if (!m_importOpen && m_importPanel) {
        m_importPanel->hide();
        m_importPanel->deleteLater();
        m_importPanel = nullptr;
    }
    if (m_whatsNewOpen && !m_whatsNewSheet) {
        // The entry is held as an int because the header only declares WhatsNewSheet, and an enum
        // nested in a class cannot be named before the class is defined.
        m_whatsNewSheet =
            new WhatsNewSheet(WhatsNewSheet::Entry(m_whatsNewEntry), [this] { dismissWhatsNew(); }, this);
        m_whatsNewSheet->show();
    } else if (!m_whatsNewOpen && m_whatsNewSheet) {
        m_whatsNewSheet->hide();
        m_whatsNewSheet->deleteLater();
        m_whatsNewSheet = nullptr;
    }
    // Before layoutLayers(), whose call to coverPage() counts the find host as a layer when it is
    // not hidden.
    m_findHost->setVisible(FindController::shared().isOpen());
    layoutLayers();
    writeQuietFlag();
    // The tour waits under an open panel and comes back when the last one closes.
    if (m_spotlight)
        m_spotlight->refresh();
}

void Shell::syncNotice()
{
    const std::optional<RefusalNotice> &notice = m_model ? m_model->navigation().refusalNotice() : std::nullopt;
    if (!notice) {
        m_noticeView->hide();
        return;
    }
    // The reason comes without its full stop: "Limit reached" is shown as "Limit reached."
    m_noticeReason->setText(notice->reason + QLatin1Char('.'));
    m_noticeDetail->setText(notice->detail.value_or(QString()));
    // Without a detail the label is hidden, so the column leaves no empty row for it.
    m_noticeDetail->setVisible(notice->detail.has_value());
    // Shown first, because layoutLayers() sizes and places the notice only while it is visible.
    m_noticeView->show();
    layoutLayers();
}

// Each raise() puts its widget above those raised before it, so the order of the statements is the
// stacking order. In a shell 1000 wide the page starts at 64 and is 936 wide; in one narrower than
// the rail its width is held at 0.
void Shell::layoutLayers()
{
    const int w = width();
    const int h = height();
    // Back to front: page, rail, drop overlay, panels in table order, notice, find bar.
    if (m_page) {
        m_page->setGeometry(kRailWidth, 0, std::max(0, w - kRailWidth), h);
        m_page->lower();
    }
    m_rail->setGeometry(0, 0, kRailWidth, h);
    m_rail->raise();
    if (QWidget *overlay = dropOverlay()) {
        overlay->raise();
    }
    for (QWidget *panel : std::initializer_list<QWidget *>{m_settingsPanel, m_feedbackPanel, m_importPanel,
                                                           m_whatsNewSheet}) {
        if (panel) {
            panel->setGeometry(rect());
            panel->raise();
        }
    }
    if (m_noticeView->isVisible()) {
        // At most 440 wide, with at least 24 free on either side of the page area while there is
        // room. A shell 1000 wide gives 440 at x = 64 + (936 - 440) / 2 = 312; one 400 wide gives
        // 288 at x = 88.
        const int noticeWidth = std::min(440, std::max(0, w - kRailWidth - 48));
        // The width is fixed before adjustSize(), as the height of word-wrapped labels depends on
        // it.
        m_noticeView->setFixedWidth(noticeWidth);
        m_noticeView->adjustSize();
        m_noticeView->move(kRailWidth + (w - kRailWidth - noticeWidth) / 2, 24);
        m_noticeView->raise();
    }
    const QSize bar = m_findHost->sizeHint().isValid() ? m_findHost->sizeHint() : QSize(0, 0);
    // Anchored to the right edge: a bar 300 wide in a shell 1000 wide starts at 1000 - 16 - 300 =
    // 684.
    m_findHost->setGeometry(w - kFindBarTrailing - bar.width(), kFindBarTop, bar.width(), bar.height());
    m_findHost->raise();
    // Raised last, so the tour lies over the find bar and the panels too.
    if (m_spotlight) {
        m_spotlight->setGeometry(rect());
        m_spotlight->raise();
    }
    coverPage();
}

// The map's web page draws in a window of its own, which no widget of the shell can cover:
// under any layer it shows a still picture of itself instead.
void Shell::coverPage()
{
    // Null for any other page and for no page; only the map needs covering.
    auto *map = qobject_cast<MapView *>(m_page);
    if (!map) {
        return;
    }
    bool covered = false;
    for (QWidget *layer : {static_cast<QWidget *>(m_settingsPanel), static_cast<QWidget *>(m_feedbackPanel),
                           static_cast<QWidget *>(m_importPanel), static_cast<QWidget *>(m_whatsNewSheet),
                           m_noticeView, m_findHost, dropOverlay(), static_cast<QWidget *>(m_spotlight)}) {
        // isHidden() asks for the layer's own state. isVisible() would also be false while the
        // window itself is not shown, and the map would then count as uncovered under an open
        // panel.
        covered = covered || (layer && !layer->isHidden());
    }
    map->setCovered(covered);
}

// Tells the controller only when the value flips, so the many calls from syncLayers() and
// onModelChanged() do not each make it evaluate.
void Shell::writeQuietFlag()
{
    const bool quiet = shellQuiet();
    if (quiet != m_lastQuiet) {
        m_lastQuiet = quiet;
        SpotlightGuideController::shared().quietFlags.insert(QStringLiteral("shell"), quiet);
        SpotlightGuideController::shared().quietMayHaveChanged();
    }
}

// Searches the whole tree below the shell. A page that was left and awaits deletion is hidden, so
// its marked views are skipped. If two visible views carry the same target, the one found later
// wins.
QHash<SpotlightTarget, QRect> Shell::spotlightRects() const
{
    QHash<SpotlightTarget, QRect> rects;
    for (const QWidget *widget : findChildren<QWidget *>()) {
        const std::optional<SpotlightTarget> target = SpotlightAnchors::targetOf(widget);
        if (target && widget->isVisibleTo(this)) {
            rects.insert(*target, QRect(widget->mapTo(this, QPoint(0, 0)), widget->size()));
        }
    }
    return rects;
}

void Shell::reportPresentTargets()
{
    const QList<SpotlightTarget> present = spotlightRects().keys();
    SpotlightGuideController::shared().updatePresentTargets(QSet<SpotlightTarget>(present.begin(), present.end()));
}

// Static and given a guarded pointer, as the shell or the model may go while a request is under
// way. The model is tested again after each wait. The two fetches fail independently of each
// other, and no error leaves the coroutine, whose task the caller drops.
QCoro::Task<void> Shell::refreshLibrary(QPointer<AppModel> model)
{
    if (!model) {
        co_return;
    }
    try {
        QCoro::Task<void> reload = model->library().reload();
        co_await std::move(reload);
    } catch (...) {
        // The list keeps what it had; the folders are fetched all the same.
    }
    if (!model || !model->services().api) {
        co_return;
    }
    try {
        QCoro::Task<FoldersResponse> request = model->services().api->fetchFolders();
        FoldersResponse answer = co_await std::move(request);
        if (model) {
            model->library().setFolders(std::move(answer.folders));
        }
    } catch (...) {
        // The folders keep their value.
    }
}

// Static, so an evaluation still waiting when the shell is deleted holds no pointer to it.
QCoro::Task<void> Shell::evaluateGuide()
{
    QCoro::Task<void> evaluation = SpotlightGuideController::shared().evaluate();
    co_await std::move(evaluation);
}

} // namespace quillary
