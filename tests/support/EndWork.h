#pragma once

#include <QCoreApplication>

#include <chrono>

namespace quillary::test {

// Ends what a test leaves running before its client and store go: requests still in flight end
// (the client refuses new ones), and the store's answers to the tasks they resume are delivered,
// round after round, since a resumed task may hand the store more work (a save's local write,
// then the queued operation of its refused request...).
template <class Client, class Store>
void endRequestsAndStoreWork(Client *client, Store *store)
{
    if (client) {
        client->shutDown();
    }
    for (int round = 0; round < 32; ++round) {
        if (store) {
            store->finishPendingWork(std::chrono::seconds(10));
        }
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace quillary::test
