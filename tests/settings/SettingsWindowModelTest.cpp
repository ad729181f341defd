/*
 * Drives the settings window model against a fake service and checks which tab it shows, which
 * usage display it picks and how many usage requests go out. The fixture signs in and builds one
 * app model, and each test hands that to a window model of its own. Loading is asynchronous, so
 * the tests check the state right after a call and then wait for the answer. Faults must be set
 * before the request they are meant for.
 */
#include "settings/SettingsWindowModel.h"

#include "ModelFixture.h"

namespace quillary {
namespace {

using test::runTask;
using test::waitUntil;
using Kind = UsageDisplay::Kind;

class SettingsWindowTest : public test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        signInDemo();
        m_model = makeModel();
    }

    // Counts usage requests whoever sent them. The app model's refresh and the window's load share
    // this path, so tests that use both compare with a number taken beforehand.
    int usageRequests() { return countRequests("GET", "/api/me/usage"); }

    // Windows hold this as a raw pointer; as a fixture member it outlives the windows local to a
    // test body.
    std::unique_ptr<AppModel> m_model;
};

TEST_F(SettingsWindowTest, AppearingSelectsTheInitialTabAndLoadsUsage)
{
    SettingsWindowModel window(m_model.get(), &client(), SettingsTab::usage);
    // The tab given to the constructor is not selected until appear().
    EXPECT_EQ(window.tab(), SettingsTab::general);
    window.setInitialTab(SettingsTab::usage);
    window.appear();
    EXPECT_EQ(window.tab(), SettingsTab::usage);
    // Nothing has waited yet, so the request is still open.
    EXPECT_EQ(window.display().kind, Kind::loading);
    ASSERT_TRUE(waitUntil([&] { return window.fetched().has_value(); }));
    EXPECT_EQ(window.display().kind, Kind::meters);
    EXPECT_EQ(window.generalUsage(), window.fetched());

    // The filter never moves the selection.
    window.setFilter(QStringLiteral("acc"));
    EXPECT_EQ(window.visibleTabs(), QList<SettingsTab>{SettingsTab::privacy});
    EXPECT_EQ(window.tab(), SettingsTab::usage);
    // A later request while shown shows its tab; appearing again changes nothing.
    window.setInitialTab(SettingsTab::profile);
    EXPECT_EQ(window.tab(), SettingsTab::profile);
    window.appear();
    EXPECT_EQ(window.tab(), SettingsTab::profile);
    // Changing tab, filtering and appearing again add no request to the first.
    EXPECT_EQ(usageRequests(), 1);
}

TEST_F(SettingsWindowTest, AFailedLoadIsUnavailableAndRetryGoesBackToLoading)
{
    // The fault hits one request, so the retry below gets a normal answer.
    service().faults().failNext("GET", "/api/me/usage", 500, QJsonObject{});
    SettingsWindowModel window(m_model.get(), &client(), SettingsTab::usage);
    window.appear();
    ASSERT_TRUE(waitUntil([&] { return window.usageFailed(); }));
    EXPECT_EQ(window.display().kind, Kind::unavailable);

    window.retry();
    EXPECT_FALSE(window.usageFailed());
    EXPECT_EQ(window.display().kind, Kind::loading);
    ASSERT_TRUE(waitUntil([&] { return window.fetched().has_value(); }));
    EXPECT_EQ(window.display().kind, Kind::meters);
}

TEST_F(SettingsWindowTest, AnAccountRecordWithMetersShowsAtOnce)
{
    // Fills the account record before the fault is set; the other way round this refresh would use
    // up the fault.
    runTask(m_model->sessionFlow().refreshUsage());
    ASSERT_TRUE(m_model->session().account().has_value());
    service().faults().failNext("GET", "/api/me/usage", 500, QJsonObject{});
    SettingsWindowModel window(m_model.get(), &client(), SettingsTab::usage);
    window.appear();
    EXPECT_EQ(window.display(), UsageDisplay::meters(*m_model->session().account()));
    ASSERT_TRUE(waitUntil([&] { return window.usageFailed(); }));
    EXPECT_EQ(window.display().kind, Kind::meters) << "a failure does not hide a record with meters";
}

TEST_F(SettingsWindowTest, AChangeOfTierLoadsAgain)
{
    SettingsWindowModel window(m_model.get(), &client(), SettingsTab::general);
    runTask(m_model->sessionFlow().refreshUsage());
    // Taken after the refresh, so appear() accounts for exactly one more request.
    const int before = usageRequests();
    window.appear();
    ASSERT_TRUE(waitUntil([&] { return usageRequests() == before + 1 && window.fetched().has_value(); }));

    // The same tier again starts nothing.
    runTask(m_model->sessionFlow().refreshUsage());
    EXPECT_EQ(usageRequests(), before + 2) << "only the model's own refresh";

    // Another tier starts a load of the window's own.
    service().faults().respondNext("GET", "/api/me/usage",
                                   dev::HttpResponse::json(200, test::object(R"({"tier": "pro", "usage": {"meters": []}})")));
    runTask(m_model->sessionFlow().refreshUsage());
    ASSERT_EQ(m_model->session().account()->tier, QStringLiteral("pro"));
    // The model's refresh is before + 3 and takes the prepared answer; the window's load, caused
    // by the new tier, is before + 4.
    ASSERT_TRUE(waitUntil([&] { return usageRequests() == before + 4; }));

    // Losing the account counts as a change too.
    m_model->sessionFlow().signOut();
    ASSERT_TRUE(waitUntil([&] { return usageRequests() == before + 5; }));
}

TEST_F(SettingsWindowTest, ClosingCancelsTheAppearanceLoadWithoutAFailure)
{
    // Keeps the answer outstanding while the window is destroyed.
    service().faults().delay("GET", "/api/me/usage", 200);
    auto window = std::make_unique<SettingsWindowModel>(m_model.get(), &client(), SettingsTab::usage);
    window->appear();
    window.reset();
    // The next request proves the cancelled one left nothing behind to crash on.
    service().faults().clear();
    const MeUsage usage = runTask(client().fetchUsage(false));
    EXPECT_FALSE(usage.usage.meters.isEmpty());
}

} // namespace
} // namespace quillary
