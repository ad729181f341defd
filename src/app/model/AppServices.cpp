#include "app/model/AppServices.h"

#include "api/APIClient.h"
#include "app/model/GoogleAuth.h"
#include "app/model/NativeSignupDraftStore.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/UserDefaults.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"
#include "sync/APIOpSender.h"
#include "sync/LibrarySync.h"
#include "sync/OpReplay.h"

#include <memory>

namespace quillary {
namespace {

// A note born on this device is created under its own id, so a repeat finds the same note.
QCoro::Task<void> createBornNote(QString noteId, std::optional<QString> folderId)
{
    QCoro::Task<QString> call = APIClient::shared().createNote(folderId, noteId);
    co_await std::move(call);
}

QCoro::Task<void> restoreFromTrash(QString itemId)
{
    QCoro::Task<void> call = APIClient::shared().restoreItem(itemId);
    co_await std::move(call);
}

QCoro::Task<void> syncLibrary(bool force)
{
    QCoro::Task<void> run = LibrarySync::shared().run(force);
    co_await std::move(run);
}

} // namespace

void installProcessServices()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;

    // The endpoints take their services, and the replay its store, on first use: a signed-out
    // start opens no database.
    OpQueue &queue = OpQueue::shared();
    OpQueue::Hooks hooks = queue.hooks();
    hooks.createNote = &createBornNote;
    hooks.hasSessionCookie = [] { return APIClient::shared().hasSessionCookie(); };
    queue.setHooks(std::move(hooks));
    // After the other hooks: install keeps them and adds the replay.
    OpReplay::install(queue, std::make_shared<APIOpSender>(APIClient::shared()), [] { return LibraryStore::shared(); });

    ItemTrash::shared().setRestorer(&restoreFromTrash);
}

AppModel::Services processModelServices()
{
    AppModel::Services services;
    services.api = &APIClient::shared();
    services.store = [] { return LibraryStore::shared(); };
    services.queue = &OpQueue::shared();
    services.trash = &ItemTrash::shared();
    services.noteBirth = &NoteBirth::shared();
    services.bus = &NotificationBus::shared();
    services.clock = &Clock::shared();
    services.defaults = &UserDefaults::shared();
    services.syncLibrary = &syncLibrary;
    // The folder is looked up on each use: it may appear or become unreachable while running.
    services.signupDrafts.exists = [] { return NativeSignupDraftStore::standard().exists(); };
    services.signupDrafts.remove = [] { NativeSignupDraftStore::standard().remove(); };
    services.signupDrafts.removeV2 = [] { NativeSignupDraftStoreV2::standard().remove(); };
    services.signupDrafts.archiveV2 = [] { NativeSignupDraftStoreV2::standard().archiveSignedOut(); };
    services.signupDrafts.wipe = [] { NativeSignupDraftStore::wipeFolder(); };
    services.googleSignIn = [] {
        return GoogleAuth::shared().signIn(QString::fromLatin1(GoogleAuth::kCallbackScheme), false);
    };
    services.googleCallback = [](const QString &url) { return GoogleAuth::shared().handleCallback(url); };
    services.googleCancel = [] { GoogleAuth::shared().cancel(); };
    return services;
}

} // namespace quillary
