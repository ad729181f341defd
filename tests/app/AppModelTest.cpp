#include "app/model/AppServices.h"
#include "app/model/AppModel.h"
#include "store/OpQueue.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

// Without any service a new model waits on the home page with nothing loaded.
TEST(AppModelTest, ANewModelIsBootingOnTheHomePageWithNothingLoaded) {
    AppModel model{AppModel::Services{}};
    EXPECT_EQ(model.session().phase(), AppModel::Phase::booting);
    EXPECT_EQ(model.navigation().destination(), AppModel::Destination::home);
    EXPECT_TRUE(model.library().items().isEmpty());
    EXPECT_FALSE(model.session().account().has_value());
    EXPECT_FALSE(model.navigation().refusalNotice().has_value());
}

// Without these hooks the queue would never send: replays, births and the cookie check all
// come from the start-up wiring.
TEST(AppModelTest, StartUpWiringConnectsTheQueueAndTheModel) {
    installProcessServices();
    installProcessServices();
    const OpQueue::Hooks &hooks = OpQueue::shared().hooks();
    EXPECT_TRUE(hooks.replay);
    EXPECT_TRUE(hooks.createNote);
    EXPECT_TRUE(hooks.hasSessionCookie);

    const AppModel::Services services = processModelServices();
    EXPECT_NE(services.api, nullptr);
    EXPECT_TRUE(services.store);
    EXPECT_NE(services.queue, nullptr);
    EXPECT_NE(services.trash, nullptr);
    EXPECT_NE(services.noteBirth, nullptr);
    EXPECT_NE(services.bus, nullptr);
    EXPECT_NE(services.clock, nullptr);
    EXPECT_NE(services.defaults, nullptr);
    EXPECT_TRUE(services.syncLibrary);
    AppModel model{services};
}

} // namespace
} // namespace quillary
