#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>

namespace quillary {

class APIClient;
class Clock;
class ItemTrash;
class LibraryStore;
class NoteBirth;
class NotificationBus;
class OpQueue;
class UserDefaults;

// What the app model's parts work with; the app passes the shared instances, tests their own.
struct AppModelServices {
    APIClient *api = nullptr;
    // The local store can be missing (it failed to open), so it is asked for each time.
    std::function<LibraryStore *()> store;
    OpQueue *queue = nullptr;
    ItemTrash *trash = nullptr;
    NoteBirth *noteBirth = nullptr;
    NotificationBus *bus = nullptr;
    Clock *clock = nullptr;
    UserDefaults *defaults = nullptr;

    // One library sync run; without force it skips itself when the last run was recent.
    // Never throws.
    std::function<QCoro::Task<void>(bool force)> syncLibrary;
    // Whether the signed-in account must go through the sign-up screens first; throws when
    // it cannot decide. Empty: the e-mail verification gate over api and defaults.
    std::function<QCoro::Task<bool>()> sessionGate;
    // Google sign-in up to the session cookie; throws CancelledError when the user closed
    // the window, any other error with its user text.
    std::function<QCoro::Task<void>()> googleSignIn;
    // Hands an "auth" link to the Google sign-in that waits for its callback; false when
    // none waits (then the link does nothing). Empty: no sign-in ever waits.
    std::function<bool(const QString &url)> googleCallback;
    // Gives up the Google sign-in that waits for the browser (its sign-in ends as cancelled).
    std::function<void()> googleCancel;

    // The sign-up draft files ("Signup/draft.json" and "draft-v2.json" beside it).
    struct SignupDrafts {
        // The first draft file exists (false when its folder cannot be found).
        std::function<bool()> exists;
        // Each deletes or archives its file when present; throws on a failed file operation.
        std::function<void()> remove;
        std::function<void()> removeV2;
        std::function<void()> archiveV2;
        // Deletes the whole "Signup" folder when another account takes over; throws on failure.
        std::function<void()> wipe;
    };
    SignupDrafts signupDrafts;

    // Marks the newest release notes as seen.
    std::function<void()> markWhatsNewSeen;

    // The local store, or none when it could not be opened.
    LibraryStore *localStore() const { return store ? store() : nullptr; }
};

} // namespace quillary
