#pragma once

#include <QCoreApplication>

#include <chrono>
#include <initializer_list>

namespace quillary::test {

// Ends what a test leaves running before its client and stores go: requests still in flight end
// (the client refuses new ones), and the store's answers to the tasks they resume are delivered,
// round after round, since a resumed task may hand the store more work (a save's local write,
// then the queued operation of its refused request...).
template <class Client, class Store>
void endRequestsAndStoreWork(Client *client, std::initializer_list<Store *> stores)
{
    if (client) {
        client->shutDown();
    }
    for (int round = 0; round < 32; ++round) {
        for (Store *store : stores) {
            if (store) {
                store->finishPendingWork(std::chrono::seconds(10));
            }
        }
        QCoreApplication::sendPostedEvents();
    }
}

template <class Client, class Store>
void endRequestsAndStoreWork(Client *client, Store *store)
{
    endRequestsAndStoreWork(client, {store});
}

} // namespace quillary::test
