#pragma once

#include "app/ModelFixture.h"
#include "support/EndWork.h"

#include "endpoints/NoteWriteOrder.h"
#include "item/ItemDetail.h"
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
        endRequestsAndStoreWork(&client(), m_store.get());
        ModelTest::TearDown();
    }

    std::unique_ptr<RecoveryRequestIDs> m_requestIds;
    NoteWriteOrder m_writeOrder;
};

// One item page over the app model; the page goes before the model, and the model before the
// client and store it uses.
class ItemPageTest : public ItemPanelTest {
protected:
    void TearDown() override
    {
        page.reset();
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        model.reset();
        ItemPanelTest::TearDown();
    }

    LibraryItem fetched(const QString &id)
    {
        LibraryItem item = runTask(client().fetchItem(id));
        item.autoTransform = false;
        return item;
    }
    ItemDetail &open(const LibraryItem &item)
    {
        page = std::make_unique<ItemDetail>(item, model.get());
        page->resize(1000, 900);
        page->show();
        EXPECT_TRUE(waitUntil([this] { return page->state()->outputsLoaded; }));
        return *page;
    }
    // Leaves the page as the library does: it finishes (its editors' final saves), then goes.
    void leavePage()
    {
        if (page) {
            page->finish();
        }
        page.reset();
    }

    std::unique_ptr<AppModel> model;
    std::unique_ptr<ItemDetail> page;
};

} // namespace quillary::test
