#pragma once

#include "app/ModelFixture.h"
#include "support/EndWork.h"

#include "app/model/SpotlightGuideController.h"
#include "window/Shell.h"

#include <QApplication>

namespace quillary::test {

// A signed-in model over the development service and a shell on it. The tour controller is
// the process's one; each test starts it afresh.
class ShellTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        resetGuide();
        model = makeModel();
    }

    void TearDown() override
    {
        // Requests the pages started end now, while the pages that wait for them still exist,
        // and the stores' answers to the tasks they resume are delivered before the stores go:
        // the model's own and the one the client's endpoints write to (the process's).
        endRequestsAndStoreWork(&client(), {m_store.get(), client().endpointServices().store});
        shell.reset();
        model.reset();
        resetGuide();
        ModelTest::TearDown();
    }

    // Signs the model in as the demo account; the account record arrives in the background.
    void signInModel()
    {
        runTask(model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
        ASSERT_EQ(model->session().phase(), AppModel::Phase::signedIn);
    }

    Shell &makeShell()
    {
        shell = std::make_unique<Shell>(model.get());
        shell->resize(1200, 800);
        return *shell;
    }

    std::unique_ptr<AppModel> model;
    std::unique_ptr<Shell> shell;
};

} // namespace quillary::test
