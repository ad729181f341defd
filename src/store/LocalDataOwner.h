#pragma once

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace quillary {

class UserDefaults;

// Who the local database, the queue and the response cache belong to. A different account
// signing in has the previous account's data wiped before anything of its own is written.
class LocalDataOwner {
public:
    static constexpr auto kOwnerUUIDKey = "quillary.localDataOwnerUUID";
    static constexpr auto kOwnerEmailKey = "quillary.localDataOwner";

    // What a live answer of the service says about the signed-in account.
    struct Identity {
        std::optional<QString> userId;
        std::optional<QString> email;
    };

    enum class Claim {
        // The account was identified and owns the local data (adopted, or the same as before).
        kept,
        // The account was identified as another one; the local data was wiped first.
        wiped,
        // No live answer identified the account: nothing changed. The queue stays suspended
        // and the sync off until a later claim decides.
        undecided,
    };

    struct Sources {
        // The onboarding snapshot (asked only with deferred sign-up on); throws on failure.
        std::function<QCoro::Task<Identity>()> snapshot;
        // The usage answer fetched live, never from the response cache (which is not per
        // account); throws on failure.
        std::function<QCoro::Task<Identity>()> liveUsage;
    };

    struct Outcome {
        Claim claim = Claim::undecided;
        // The last failure of the identifying requests; none once one of them answered.
        std::exception_ptr error;
    };

    // Empties the local data of the previous owner; awaited before the new owner is stored.
    using Wipe = std::function<QCoro::Task<void>()>;
    // Asked once the account is identified: false ends the claim undecided, with nothing
    // wiped or stored (the caller's session moved on).
    using StillWanted = std::function<bool()>;

    // Identifies the account and wipes (once, before the new owner is stored) when it is not
    // the recorded owner; then records the user id and the e-mail the answer carries.
    static QCoro::Task<Outcome> claim(UserDefaults &defaults, Sources sources, bool deferredSignupEnabled, Wipe wipe,
                                      StillWanted stillWanted = {});

    // The decision from what is stored and what the service said; no side effects. The user
    // id decides whenever one is stored; the e-mail only while none is.
    static Claim decide(const std::optional<QString> &storedUUID, const std::optional<QString> &storedEmail,
                        const Identity &identity);
};

} // namespace quillary
