/*
 * Drives the settings widgets with real clicks and keys and checks what they show, which models
 * and services they reach and when they close. The fixture wires the development service, a fake
 * login item and counting callbacks into one environment, and panels are opened over a single host
 * window. Tests find child widgets by object name or accessor, act on them, and then read labels,
 * counters or the service. Clicks can rebuild parts of a tab, so events are processed before
 * children are looked up again. Images of many states are saved on the way.
 */
#include "settings/AccountSignOut.h"
#include "settings/FeedbackPanel.h"
#include "settings/PersonalProfileView.h"
#include "settings/QuickCaptureSettings.h"
#include "settings/SettingsGeneral.h"
#include "settings/SettingsPanel.h"
#include "settings/SettingsPrivacy.h"
#include "settings/SettingsUsage.h"
#include "settings/SettingsControls.h"

#include "ModelFixture.h"
#include "UsageMeters.h"
#include "ui/UiShots.h"
#include "../support/DesktopWords.h"

#include "app/model/WindowCommands.h"
#include "app/ui/QuillarySwitch.h"
#include "capture/LoginItemControlling.h"
#include "capture/QuickCaptureModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace quillary {
namespace {

using test::runTask;
using test::waitUntil;

// A login item the test drives: its state, and a failure for the next change.
class FakeLoginItem : public LoginItemControlling {
public:
    bool enabled = false;
    bool approval = false;
    // Holds for one change only: setEnabled() clears it before throwing, so the next attempt
    // works.
    bool failNext = false;
    int settingsOpened = 0;
    bool isEnabled() const override { return enabled; }
    bool needsApproval() const override { return approval; }
    // A failing change leaves enabled as it was, which lets a test see whether the switch goes
    // back to the reported state.
    void setEnabled(bool on) override
    {
        if (failNext) {
            failNext = false;
            throw LoginItemError(QStringLiteral("test"));
        }
        enabled = on;
    }
    void openSettings() override { ++settingsOpened; }
};

using test::usageMeter;

// One meter for each way a value is written: percent, minutes, a plain count without a limit, and
// bytes. The UsageStates test lists the texts expected from these numbers.
MeUsage fullUsage()
{
    MeUsage usage;
    usage.usage.resetDateIso = QStringLiteral("2026-03-05T00:00:00Z");
    usage.usage.meters = {
        usageMeter("ai_chat", "percent", 0, 100, "", 42.7, true, "AI answers"),
        usageMeter("ai_transform", "percent", 0, 100, "", 100, true, "AI summaries"),
        usageMeter("transcription", "count", 95, 600, "minutes", 15.8, true, "Transcription"),
        usageMeter("uploads", "count", 12, 9007199254740991.0, "", 0, true, "Uploads"),
        usageMeter("storage", "count", 1610612736, 10737418240.0, "bytes", 15, false, "Storage"),
    };
    return usage;
}

// m_model is declared before m_window, so panels left as children of the window are destroyed
// before the model they were given.
class SettingsWidgetsTest : public test::ModelTest {
protected:
    // The environment holds plain pointers to fixture members and callbacks that capture this, so
    // it must not be used after the fixture is gone. The login item is shared with the quick
    // capture model, so a test can still change its state after the model has been built.
    void SetUp() override
    {
        ModelTest::SetUp();
        signInDemo();
        m_model = makeModel();
        // The expected panel positions and the click points in the tests are worked out from this
        // size.
        m_window.resize(1200, 820);
        m_window.setPalette(Theme::applicationPalette());
        m_window.setAutoFillBackground(true);
        m_environment.api = &client();
        m_environment.queue = m_queue.get();
        m_environment.clock = &m_clock;
        m_environment.baseUrl = service().baseUrl();
        m_environment.general = machineServices();
        m_environment.generalHooks.bus = &m_bus;
        m_loginItem = std::make_shared<FakeLoginItem>();
        m_quickCapture = std::make_unique<QuickCaptureModel>(nullptr, QuickCapturePreferences(*m_defaults), m_loginItem);
        m_environment.generalHooks.quickCapture = m_quickCapture.get();
        m_environment.generalHooks.releaseNotesAvailable = [] { return true; };
        m_environment.generalHooks.checkForUpdates = [this] { ++m_updateChecks; };
    }

    // The opener is set through a static function and would outlive the test, while the one
    // installed below captures a local list by reference. It is therefore cleared after every
    // test.
    void TearDown() override
    {
        SettingsPrivacy::setOpenerForTesting({});
        ModelTest::TearDown();
    }

    // Stands in for the machine's storage and downloads. The stored policy always reads as never
    // and storing one does nothing, so a different choice shown after a click cannot come from
    // reading the store again.
    GeneralSettingsServices machineServices()
    {
        GeneralSettingsServices s;
        s.databaseSize = [] { return qint64(3 * 1024 * 1024 + 400 * 1024); };
        s.keptMediaBytes = [this]() -> std::optional<qint64> { return m_media; };
        s.removeAllDownloads = [this] { m_media = 0; };
        s.runMediaDownloads = [this] { ++m_passes; };
        s.storedMediaPolicy = [] { return MediaDownloadPolicy::never; };
        s.storeMediaPolicy = [](MediaDownloadPolicy) {};
        return s;
    }

    // The panel is a child of m_window, which deletes it unless the test does so first. The close
    // callback only clears m_open, so the pointer can still be used after closing. The geometry is
    // set by hand because the window has no layout that would do it.
    SettingsPanel *openPanel(SettingsTab tab)
    {
        m_open = true;
        auto *panel = new SettingsPanel(m_model.get(), m_environment, tab, [this] { m_open = false; }, &m_window);
        panel->setGeometry(m_window.rect());
        m_window.show();
        panel->show();
        QCoreApplication::processEvents();
        return panel;
    }

    // Rebuilt parts lay out over a few rounds of posted events.
    static void settleLayout()
    {
        // Handling one event can post another, for example when a rebuilt row asks for a new
        // layout, so a single round may leave work behind.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Grabs the whole host window, so an open panel is pictured together with its backdrop and any
    // alert.
    void shot(const QString &name)
    {
        settleLayout();
        test::saveUiShot(m_window.grab().toImage(), name);
    }

    std::unique_ptr<AppModel> m_model;
    QWidget m_window;
    SettingsEnvironment m_environment;
    std::shared_ptr<FakeLoginItem> m_loginItem;
    std::unique_ptr<QuickCaptureModel> m_quickCapture;
    // Removing the downloads sets this to 0 and does not empty the optional, so the size then
    // counts as known and zero.
    std::optional<qint64> m_media = qint64(240 * 1024 * 1024);
    int m_passes = 0;
    int m_updateChecks = 0;
    // True from opening a panel or sheet until its close callback runs.
    bool m_open = false;
};

TEST_F(SettingsWidgetsTest, PanelSizeRailFilterAndTitle)
{
    SettingsPanel *panel = openPanel(SettingsTab::usage);
    // The panel is centred: (1200 - 960) / 2 is 120 and (820 - 720) / 2 is 50.
    EXPECT_EQ(panel->panel()->geometry(), QRect(120, 50, 960, 720));
    EXPECT_EQ(panel->selectedTab(), SettingsTab::usage);
    EXPECT_EQ(panel->tabTitle()->text(), QStringLiteral("Usage"));
    ASSERT_EQ(panel->railRows().size(), 5);

    // Leaves a rail without the selected tab, which is the case where a filter could wrongly
    // switch the tab.
    QTest::keyClicks(panel->searchField(), QStringLiteral("ACC"));
    QCoreApplication::processEvents();
    ASSERT_EQ(panel->railRows().size(), 1);
    EXPECT_EQ(panel->railRows().first()->text(), QStringLiteral("Privacy & account"));
    EXPECT_EQ(panel->tabTitle()->text(), QStringLiteral("Usage")) << "the filter never moves the selection";
    shot(QStringLiteral("settings-filter.png"));

    panel->searchField()->clear();
    QCoreApplication::processEvents();
    panel->railRow(SettingsTab::privacy)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->tabTitle()->text(), QStringLiteral("Privacy & account"));
    EXPECT_NE(qobject_cast<SettingsPrivacy *>(panel->tabView()), nullptr);

    // A small window keeps 40 clear on every side.
    m_window.resize(800, 600);
    // The margins now set the size: 800 - 2 * 40 is 720 and 600 - 2 * 40 is 520.
    panel->setGeometry(m_window.rect());
    EXPECT_EQ(panel->panel()->geometry(), QRect(40, 40, 720, 520));
}

TEST_F(SettingsWidgetsTest, EscapeCloseControlAndBackdropClose)
{
    // The panel covers x from 120 to 1079 and y from 50 to 769, so (100, 400) is on the backdrop
    // and (600, 400) is inside. Both clicks are sent to the outer widget itself, which therefore
    // has to tell the two apart by position.
    const struct {
        const char *name;
        std::function<void(SettingsPanel *)> act;
        bool closes;
    } cases[] = {
        {"escape", [](SettingsPanel *p) { QTest::keyClick(p, Qt::Key_Escape); }, true},
        {"escape in the search field", [](SettingsPanel *p) {
             p->searchField()->setFocus();
             QTest::keyClick(p->searchField(), Qt::Key_Escape);
         }, true},
        {"close control", [](SettingsPanel *p) { p->closeButton()->click(); }, true},
        {"backdrop in the margin", [](SettingsPanel *p) { QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(100, 400)); }, true},
        {"inside the panel", [](SettingsPanel *p) { QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(600, 400)); }, false},
    };
    for (const auto &c : cases) {
        SettingsPanel *panel = openPanel(SettingsTab::general);
        c.act(panel);
        EXPECT_EQ(m_open, !c.closes) << c.name;
        // Deleted in each round, or the next panel would be opened on top of this one in the same
        // window.
        delete panel;
    }
}

TEST_F(SettingsWidgetsTest, EveryTabOnScreen)
{
    // Usage, the stored profile and the memories are all put in place before the panel opens,
    // since each tab loads what it finds at that time.
    runTask(m_model->sessionFlow().refreshUsage());
    dev::DevProfile &stored = service().state().endpoints.profileOf(demoId());
    stored.name = QStringLiteral("Ada Lovelace");
    stored.occupation = QStringLiteral("Analyst");
    stored.note = QStringLiteral("Writes notes on engines and poetry.");
    const struct {
        const char *id;
        const char *content;
        const char *kind;
        const char *source;
    } memories[] = {
        {"mem-1", "Lives in London and works mostly from home.", "identity", "learned"},
        {"mem-2", "Is writing a long essay on the Analytical Engine.", "project", "user"},
        {"mem-3", "Collects notes on Bernoulli numbers.", "project", "learned"},
        {"mem-4", "Prefers short summaries with sources.", "preference", "user"},
        {"mem-5", "Reads before breakfast.", "work style", "learned"},
    };
    for (const auto &m : memories) {
        service().state().endpoints.memories.push_back(dev::DevMemory{QString::fromUtf8(m.id), demoId(), QString::fromUtf8(m.content),
                                                                      QString::fromUtf8(m.kind), QString::fromUtf8(m.source)});
    }
    SettingsPanel *panel = openPanel(SettingsTab::general);
    EXPECT_NE(qobject_cast<SettingsGeneral *>(panel->tabView()), nullptr);
    shot(QStringLiteral("settings-general.png"));
    EXPECT_EQ(test::foreignDesktopWords(panel), QStringList());

    panel->railRow(SettingsTab::profile)->click();
    // Read straight after the click, so the rail has to swap the tab view before click() returns.
    // Only the data arrives later, which is why loaded() is awaited.
    auto *profile = qobject_cast<PersonalProfileView *>(panel->tabView());
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(waitUntil([&] { return profile->model()->loaded(); }));
    shot(QStringLiteral("settings-profile.png"));

    panel->railRow(SettingsTab::memory)->click();
    auto *memory = qobject_cast<PersonalProfileView *>(panel->tabView());
    ASSERT_NE(memory, nullptr);
    EXPECT_NE(memory, profile) << "each tab is its own instance";
    ASSERT_TRUE(waitUntil([&] { return memory->model()->loaded(); }));
    // mem-2 is of the kind project, so that group has to be expanded for its open editor to appear
    // in the image.
    memory->model()->setKindExpanded(QStringLiteral("identity"), true);
    memory->model()->setKindExpanded(QStringLiteral("project"), true);
    memory->model()->startEditing(QStringLiteral("mem-2"));
    shot(QStringLiteral("settings-memory.png"));

    panel->railRow(SettingsTab::usage)->click();
    ASSERT_TRUE(waitUntil([&] { return panel->state()->fetched().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_NE(qobject_cast<SettingsUsage *>(panel->tabView()), nullptr);
    shot(QStringLiteral("settings-usage-service.png"));

    panel->railRow(SettingsTab::privacy)->click();
    shot(QStringLiteral("settings-privacy.png"));
    EXPECT_EQ(test::foreignDesktopWords(panel), QStringList());
}

// Runs the same case as the model test on forgetting an edited memory, but through the widgets,
// where the remaining row must stay enabled.
TEST_F(SettingsWidgetsTest, ForgettingTheOpenMemoryLeavesTheOthersUsable)
{
    for (const char *id : {"a", "b"}) {
        service().state().endpoints.memories.push_back(
            dev::DevMemory{QString::fromLatin1(id), demoId(), QStringLiteral("Memory ") + QLatin1String(id), QStringLiteral("habit"),
                           QStringLiteral("user")});
    }
    SettingsPanel *panel = openPanel(SettingsTab::memory);
    auto *tab = qobject_cast<PersonalProfileView *>(panel->tabView());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitUntil([&] { return tab->model()->loaded(); }));
    // Rows sit inside a group named after their kind, so the group is opened and laid out before a
    // row is clicked.
    tab->findChild<QAbstractButton *>(QStringLiteral("group:habit"))->click();
    settleLayout();
    QTest::mouseClick(tab->findChild<QWidget *>(QStringLiteral("memory:a"))->findChild<QLabel *>(QStringLiteral("memoryContent")),
                      Qt::LeftButton);
    ASSERT_EQ(tab->model()->editingID(), QStringLiteral("a"));
    settleLayout();
    // The row is looked up again instead of being kept from before, because starting to edit can
    // replace its widgets.
    tab->findChild<QWidget *>(QStringLiteral("memory:a"))->findChild<QPushButton *>(QStringLiteral("forget"))->click();
    SettingsAlert *alert = SettingsAlert::current(tab);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), QStringLiteral("Forget this memory?"));
    alert->button(QStringLiteral("Forget"))->click();
    // Waits for both conditions, since the list may already be shorter while the action is still
    // finishing.
    ASSERT_TRUE(waitUntil([&] { return !tab->model()->busy() && tab->model()->memories().size() == 1; }));
    settleLayout();
    auto *other = tab->findChild<QWidget *>(QStringLiteral("memory:b"));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->findChild<QLabel *>(QStringLiteral("memoryContent"))->isEnabled());
    EXPECT_EQ(tab->findChild<QLabel *>(QStringLiteral("message"))->text(), QStringLiteral("Saved"));
}

TEST_F(SettingsWidgetsTest, UsageStates)
{
    // The view is built without a parent, so the returned pointer is its sole owner and the caller
    // can go on to search its children. Its height comes from the size hint, so the image holds
    // the whole content.
    const auto render = [this](UsageDisplay display, const QString &name) {
        auto *view = new SettingsUsage(std::move(display), {}, nullptr);
        view->setPalette(Theme::applicationPalette());
        view->setAutoFillBackground(true);
        view->resize(680, view->sizeHint().height());
        test::saveUiShot(view->grab().toImage(), name);
        return std::unique_ptr<SettingsUsage>(view);
    };
    const auto full = render(UsageDisplay::meters(fullUsage()), QStringLiteral("usage-meters.png"));
    EXPECT_NE(full->findChild<QLabel *>(QStringLiteral("usageResetLine")), nullptr);
    EXPECT_NE(full->findChild<QWidget *>(QStringLiteral("usageRule")), nullptr);
    EXPECT_NE(full->findChild<QLabel *>(QStringLiteral("usageStorageNote")), nullptr);
    QStringList values;
    for (QLabel *label : full->findChildren<QLabel *>(QStringLiteral("meterValue"))) {
        values.append(label->text());
    }
    // Fractions of a percent are cut, so 42.7 reads 42%. Sizes use steps of 1024: 1610612736 /
    // 1024^3 is 1.5 and 10737418240 / 1024^3 is 10. The uploads meter has no upper figure to show
    // and is written as unlimited.
    EXPECT_EQ(values, (QStringList{"42%", "100%", "95 min of 600 min", "12 \u00B7 unlimited", "1.5 GB of 10 GB"}));
    EXPECT_EQ(full->findChildren<UsageMeterBar *>().size(), 4) << "no bar for the unlimited meter";

    // With AI meters alone there is no second group to separate, so the rule is left out too.
    MeUsage aiOnly;
    aiOnly.usage.meters = {usageMeter("ai_chat", "percent", 0, 1, "", 3, true, "AI answers")};
    const auto ai = render(UsageDisplay::meters(aiOnly), QStringLiteral("usage-ai-only.png"));
    EXPECT_EQ(ai->findChild<QWidget *>(QStringLiteral("usageRule")), nullptr);
    EXPECT_EQ(ai->findChild<QLabel *>(QStringLiteral("usageResetLine")), nullptr) << "no reset date, no line";

    const auto loading = render(UsageDisplay::loading(), QStringLiteral("usage-loading.png"));
    EXPECT_NE(loading->findChild<QWidget *>(QStringLiteral("usageLoading")), nullptr);

    int retries = 0;
    // Has no parent and lives on the stack, so it ends before the counter that its callback refers
    // to.
    SettingsUsage unavailable(UsageDisplay::unavailable(), [&retries] { ++retries; });
    test::saveUiShot(unavailable.grab().toImage(), QStringLiteral("usage-unavailable.png"));
    auto *retry = unavailable.findChild<QAbstractButton *>(QStringLiteral("usageRetry"));
    ASSERT_NE(retry, nullptr);
    retry->click();
    EXPECT_EQ(retries, 1);
}

// "What's new" is drawn as the tab's other buttons are: the same border, corners and fill as
// "Show the guide again", not the desktop's plain boxed button.
TEST_F(SettingsWidgetsTest, WhatsNewHasTheLookOfTheSettingsButtons)
{
    SettingsPanel *panel = openPanel(SettingsTab::general);
    auto *general = qobject_cast<SettingsGeneral *>(panel->tabView());
    ASSERT_NE(general, nullptr);
    settleLayout();
    auto *whatsNew = general->findChild<QPushButton *>(QStringLiteral("whatsNew"));
    auto *guide = general->findChild<QPushButton *>(QStringLiteral("replayGuide"));
    ASSERT_NE(whatsNew, nullptr);
    ASSERT_NE(guide, nullptr);
    // Font and height are compared first because the probes below use the same coordinates in both
    // images.
    EXPECT_EQ(whatsNew->font(), guide->font());
    EXPECT_EQ(whatsNew->height(), guide->height());
    const QImage mine = whatsNew->grab().toImage();
    const QImage theirs = guide->grab().toImage();
    test::saveUiShot(mine, QStringLiteral("settings-whats-new-button.png"));
    // The texts differ and so may the widths, so the probes stay within the first 21 columns, and
    // the lower edge is found from the height.
    const int h = mine.height();
    // Edges, a rounded corner and the fill beside the text.
    for (const QPoint probe : {QPoint(20, 0), QPoint(0, h / 2), QPoint(0, 0), QPoint(1, 1), QPoint(4, h / 2), QPoint(20, h - 1)}) {
        EXPECT_EQ(QColor(mine.pixel(probe)).name(), QColor(theirs.pixel(probe)).name()) << probe.x() << "," << probe.y();
    }
}

TEST_F(SettingsWidgetsTest, GeneralTabActions)
{
    SettingsPanel *panel = openPanel(SettingsTab::general);
    auto *general = qobject_cast<SettingsGeneral *>(panel->tabView());
    ASSERT_NE(general, nullptr);
    settleLayout();
    test::saveUiShot(general->grab().toImage(), QStringLiteral("settings-general-whole.png"));
    QStringList posted;
    // The tab is the context object, so the connection ends when the tab is destroyed.
    QObject::connect(&m_bus, &NotificationBus::posted, general, [&posted](const QString &name, const QVariantMap &) { posted.append(name); });

    general->findChild<QPushButton *>(QStringLiteral("importNotes"))->click();
    general->findChild<QPushButton *>(QStringLiteral("replayGuide"))->click();
    general->findChild<QPushButton *>(QStringLiteral("whatsNew"))->click();
    EXPECT_EQ(posted, (QStringList{WindowCommands::kImport, WindowCommands::kGuideReplay, WindowCommands::kWhatsNew}));
    general->findChild<QAbstractButton *>(QStringLiteral("checkForUpdates"))->click();
    EXPECT_EQ(m_updateChecks, 1);
    EXPECT_EQ(general->findChild<QLabel *>(QStringLiteral("versionLine"))->text(), versionLine(BundleInfo::shared()));

    // Comes from the stored policy, which the fixture always reports as never.
    EXPECT_TRUE(general->segment(MediaDownloadPolicy::never)->isChecked());
    // A new choice must start one download pass and move the mark, as only one segment may be
    // checked at a time.
    general->segment(MediaDownloadPolicy::wifiOnly)->click();
    EXPECT_EQ(m_passes, 1);
    EXPECT_TRUE(general->segment(MediaDownloadPolicy::wifiOnly)->isChecked());
    EXPECT_FALSE(general->segment(MediaDownloadPolicy::never)->isChecked());

    // Removal goes through its alert.
    EXPECT_TRUE(general->removeDownloadsButton()->isVisibleTo(general));
    general->removeDownloadsButton()->click();
    SettingsAlert *alert = SettingsAlert::current(general);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), QStringLiteral("Remove all downloaded media?"));
    shot(QStringLiteral("settings-general-remove-alert.png"));
    alert->button(QStringLiteral("Cancel"))->click();
    // Cancel must leave the 240 MiB untouched; only the second round, which confirms, brings the
    // amount to 0 and hides the button.
    EXPECT_EQ(m_media, 240 * 1024 * 1024);
    general->removeDownloadsButton()->click();
    SettingsAlert::current(general)->button(QStringLiteral("Remove Downloads"))->click();
    EXPECT_EQ(m_media, 0);
    EXPECT_FALSE(general->removeDownloadsButton()->isVisibleTo(general));
    EXPECT_TRUE(general->storageLabel()->text().endsWith(QLocale().formattedDataSize(0) + QStringLiteral(" media")));
}

TEST_F(SettingsWidgetsTest, QuickCaptureSection)
{
    m_loginItem->approval = true;
    // The model has to be told to read the login item again after the flag is changed directly.
    m_quickCapture->refreshLoginState();
    QuickCaptureSettings section(m_quickCapture.get(), {});
    section.show();
    EXPECT_EQ(test::foreignDesktopWords(&section), QStringList());
    EXPECT_TRUE(section.menuBarSwitch()->isChecked()) << "never written: on";
    EXPECT_TRUE(section.loginSwitch()->isChecked()) << "awaiting approval shows on";
    EXPECT_FALSE(section.approvalRow()->isHidden());

    section.menuBarSwitch()->click();
    EXPECT_EQ(m_defaults->boolean(QuickCapturePreferences::kShowInMenuBarKey), false);
    EXPECT_FALSE(m_quickCapture->showInMenuBar());

    m_loginItem->approval = false;
    // Sent by hand in place of a real return to the application. The test changes only the fake
    // beforehand, so the row can disappear only if this signal makes the model read it again.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(section.approvalRow()->isHidden()) << "coming back refreshes the state";
    EXPECT_FALSE(section.loginSwitch()->isChecked());

    // The fake throws and stays off, so the switch must return to off after the click. The attempt
    // still counts as an answer to the login suggestion, even though it failed.
    m_loginItem->failNext = true;
    section.loginSwitch()->click();
    EXPECT_EQ(section.errorLabel()->text(), QStringLiteral("Couldn't turn on Open at login. You can allow Quillary in your desktop's settings."));
    EXPECT_FALSE(section.loginSwitch()->isChecked()) << "the switch shows what the system reports";
    EXPECT_EQ(m_defaults->boolean(QuickCapturePreferences::kLoginSuggestionAnsweredKey), true);
    // The failure was used up by the first click, so this one succeeds and has to remove the old
    // error line.
    section.loginSwitch()->click();
    EXPECT_TRUE(m_loginItem->enabled);
    EXPECT_TRUE(section.errorLabel()->isHidden());
}

TEST_F(SettingsWidgetsTest, PrivacyLinksOpenPagesUnderTheBase)
{
    // The path is joined with exactly one slash, whether or not the base ends in one, and a path
    // in the base such as /app is kept. A query and a fragment are dropped, so /a?x=1#f becomes
    // /a/terms. The file and javascript bases give an empty URL.
    const struct {
        const char *base;
        const char *path;
        const char *url;
    } cases[] = {
        {"https://quillary.example", "privacy", "https://quillary.example/privacy"},
        {"https://quillary.example/", "settings/privacy", "https://quillary.example/settings/privacy"},
        {"http://127.0.0.1:8080/app", "terms", "http://127.0.0.1:8080/app/terms"},
        {"https://quillary.example/a?x=1#f", "terms", "https://quillary.example/a/terms"},
        {"file:///etc", "privacy", ""},
        {"javascript:alert(1)", "privacy", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SettingsPrivacy::webPageUrl(QUrl(QString::fromUtf8(c.base)), QString::fromUtf8(c.path)).toString(),
                  QString::fromUtf8(c.url))
            << c.base;
    }

    QList<QUrl> opened;
    SettingsPrivacy::setOpenerForTesting([&opened](const QUrl &url) { opened.append(url); });
    SettingsPrivacy privacy(m_model.get(), m_queue.get(), QUrl(QStringLiteral("https://quillary.example")));
    // The list compared below is in child order, so it also fixes the order of the links and that
    // there are exactly three.
    for (UnderlinedButton *link : privacy.findChildren<UnderlinedButton *>()) {
        link->click();
    }
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://quillary.example/privacy"), QUrl("https://quillary.example/terms"),
                                   QUrl("https://quillary.example/settings/privacy")}));
    EXPECT_EQ(privacy.account()->emailLabel()->text(), QStringLiteral("\u2026")) << "no email loaded yet";
}

TEST_F(SettingsWidgetsTest, SignOutAlertFromTheButton)
{
    runTask(m_model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
    m_queue->resume();
    // A write still waiting in the queue is what makes signing out ask first instead of going
    // ahead.
    m_queue->enqueue(OpQueue::Kind::saveText, std::nullopt, {{"text", "Kept on this machine, long enough."}, {"adapt", "0"}});
    SettingsPanel *panel = openPanel(SettingsTab::privacy);
    auto *privacy = qobject_cast<SettingsPrivacy *>(panel->tabView());
    ASSERT_NE(privacy, nullptr);
    privacy->account()->signOutButton()->click();
    // The fixture's replay sends nothing, so the write stays.
    ASSERT_TRUE(waitUntil([&] { return SettingsAlert::current(privacy) != nullptr; }));
    SettingsAlert *alert = SettingsAlert::current(privacy);
    EXPECT_EQ(alert->title(), QStringLiteral("Some changes haven't synced"));
    shot(QStringLiteral("settings-signout-alert.png"));
    // The key goes to the alert, which has to consume it. If it travelled on to the panel, the
    // close callback would clear m_open.
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_FALSE(privacy->account()->signOutModel()->confirmingUnsyncedSignOut());
    EXPECT_TRUE(m_open) << "Escape closes the alert, not the window";
    EXPECT_EQ(m_model->session().phase(), AppModel::Phase::signedIn);
}

TEST_F(SettingsWidgetsTest, FeedbackSheetStates)
{
    m_open = true;
    auto *sheet = new FeedbackPanel(&client(), &m_clock, [this] { m_open = false; }, &m_window);
    sheet->setGeometry(m_window.rect());
    m_window.show();
    sheet->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->panel()->width(), FeedbackPanel::kPanelWidth);
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    shot(QStringLiteral("feedback-empty.png"));

    // Typed as real keys, because the send button must follow the editor's changes.
    QTest::keyClicks(sheet->editor(), QStringLiteral("  The map is lovely."));
    QTest::keyClick(sheet->editor(), Qt::Key_Return);
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    shot(QStringLiteral("feedback-typed.png"));

    // Fails the first send only. The second click succeeds without any new typing, so the sheet
    // has to keep the text after an error.
    service().faults().failNext("POST", "/api/support", 500, QJsonObject{});
    sheet->sendButton()->click();
    // Read before any event is processed, so the label has to change within the click itself.
    EXPECT_EQ(sheet->sendButton()->text(), QStringLiteral("Sending\u2026"));
    ASSERT_TRUE(waitUntil([&] { return sheet->model()->error().has_value(); }));
    EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet));
    shot(QStringLiteral("feedback-error.png"));

    sheet->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->model()->sent(); }));
    EXPECT_EQ(sheet->sendButton()->text(), QStringLiteral("Sent"));
    shot(QStringLiteral("feedback-sent.png"));
    // Removed by hand so that it does not lie in the same window as the sheets opened next.
    delete sheet;

    // Escape and the backdrop close it too.
    for (int i = 0; i < 2; ++i) {
        m_open = true;
        // A stack object with a parent is fine here, since it ends with each round and takes
        // itself out of the window's children before the window is destroyed.
        FeedbackPanel other(&client(), &m_clock, [this] { m_open = false; }, &m_window);
        other.setGeometry(m_window.rect());
        other.show();
        QCoreApplication::processEvents();
        if (i == 0) {
            // The editor has the focus while typing, so Escape must close the sheet from there as
            // well.
            other.editor()->setFocus();
            QTest::keyClick(other.editor(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(10, 10));
        }
        EXPECT_FALSE(m_open) << i;
    }
}

} // namespace
} // namespace quillary
