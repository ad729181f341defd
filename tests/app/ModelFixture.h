#pragma once

#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "devservice/DevService.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/UserDefaults.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"

#include "support/ServiceClient.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quillary::test {

// The development service in-process and one client process against it: its own client,
// cookie jar, user defaults, queue, notes born here and (unless a test drops it) local store.
// Signed out at the start; the switches of deferred and native sign-up per test.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rebuilds the client with these sign-up switches (both off by default).
    void makeClient(bool nativeSignup, bool deferredSignup);
    void signInClient(const QString &email, const QString &password);
    void signInDemo();
    // A second account of the service; returns its id.
    QString addAccount(const QString &email, const QString &password);
    // A bot-check token as the service's challenge page hands it out (one use).
    QString passedChallenge();
    dev::DevItem &addItem(const QString &id, const QString &title, const QString &accountId = {});

    // The model over this fixture's services; syncs and replays are counted.
    std::unique_ptr<AppModel> makeModel();
    AppModel::Services services();

    APIClient &client() { return m_serviceClient.client(); }
    dev::DevService &service() { return m_serviceClient.service(); }
    QString demoId() const { return m_demoId; }
    // The client's cookie jar file.
    QString cookieJarPath() const { return m_serviceClient.jarPath(); }

    int countRequests(const QByteArray &method, const QByteArray &rawPath);
    // A note's text as the service keeps it; empty when it has none.
    QString serviceNoteText(const QString &noteId);
    // A note's text in the local stores: the model's and the one the client's saves write to.
    QString storedNoteText(const QString &noteId);
    // The process-wide tour controller as a test finds it: no user, no request, stopped.
    static void resetGuide();
    // Requests whose raw path (query included) begins with prefix.
    int countRequestsStartingWith(const QByteArray &method, const QByteArray &prefix);

    template <typename E, typename F>
    static E expectThrow(F &&f)
    {
        return test::expectThrow<E>(std::forward<F>(f));
    }

    NotificationBus m_bus;
    ManualClock m_clock;
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<OpQueue> m_queue;
    std::unique_ptr<LibraryStore> m_store;
    bool m_storeOpen = true;
    std::unique_ptr<NoteBirth> m_noteBirth;
    QList<bool> m_syncs;
    QList<bool> m_replays;
    // The sign-up draft files as the model sees them.
    bool m_draftV1 = false;
    bool m_draftV2 = false;
    int m_archived = 0;
    int m_whatsNewSeen = 0;

private:
    ServiceClient m_serviceClient{m_bus};
    QString m_demoId;
};

} // namespace quillary::test
