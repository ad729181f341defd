#pragma once

#include "app/model/NativeSignupCoordinator.h"

#include <QString>
#include <QUuid>
#include <QWidget>

#include <QCoroTask>

#include <functional>

namespace quillary {

class APIClient;
class Clock;
class NativeSignupCoordinator;
class NativeSignupCoordinatorV2;

// Ends a sign-up for the account it made: the app model's finish, which deletes the draft and
// opens the library. Throws the first failure.
using NativeSignupFinish = std::function<QCoro::Task<void>(QUuid accountID)>;

// What the sign-up hosts and the entry work with; the application passes the process's own, a
// test its own client, folder and clock.
struct NativeSignupEnvironment {
    APIClient *api = nullptr;
    Clock *clock = nullptr;
    // The first flow's draft file ("Signup/draft.json"); throws when the folder cannot be had.
    std::function<QString()> draftFile;
    // The two switches, read at each use.
    std::function<bool()> nativeSignupEnabled;
    std::function<bool()> deferredSignupEnabled;

    NativeSignupCoordinatorV2::Operations operationsV2() const;
    NativeSignupCoordinator::Operations operationsV1() const;
    Clock &clockOrShared() const;

    // Over APIClient::shared(), the process clock and the default draft file.
    static NativeSignupEnvironment process();
};

// The pages a prepared host shows. The application installs them before it makes any host; a
// host prepared without them has nothing to show.
struct NativeSignupContentFactories {
    // The deferred flow's content for its coordinator (which outlives the content).
    std::function<QWidget *(NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn,
                            NativeSignupFinish finish, QWidget *parent)>
        deferred;
    // The first flow's content.
    std::function<QWidget *(NativeSignupCoordinator &coordinator, std::function<void()> signIn,
                            NativeSignupFinish finish, QWidget *parent)>
        first;

    static NativeSignupContentFactories &installed();
};

} // namespace quillary
