#pragma once

#include "app/ModelFixture.h"

#include "endpoints/NoteWriteOrder.h"
#include "store/RecoveryRequestIDs.h"

namespace quillary::test {

// The development service, signed in as the demo account, with the client's endpoint
// services (queue, store, notes born here) being this fixture's own, so what a panel
// queues or drafts can be read back.
class ItemPanelTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        m_requestIds = std::make_unique<RecoveryRequestIDs>(m_dir.filePath(QStringLiteral("request-ids.json")));
        client().setEndpointServices({m_queue.get(), m_store.get(), m_noteBirth.get(), m_requestIds.get(), &m_writeOrder});
        signInDemo();
    }
    void TearDown() override
    {
        // Requests still running (a page's or canvas's loads) end now, and the store's answers
        // to the tasks they resume are delivered before the store goes.
        client().shutDown();
        for (int round = 0; round < 8; ++round) {
            if (m_store) {
                m_store->finishPendingWork(std::chrono::seconds(10));
            }
            QCoreApplication::sendPostedEvents();
        }
        ModelTest::TearDown();
    }

    std::unique_ptr<RecoveryRequestIDs> m_requestIds;
    NoteWriteOrder m_writeOrder;
};

} // namespace quillary::test
