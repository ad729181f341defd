#pragma once

#include "account/NativeSignupPageState.h"
#include "import/SignupNotesDelivery.h"

#include <QObject>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class NativeSignupCoordinator;
class NativeSignupCoordinatorV2;

// What the Apple Notes offer and the welcome page need of either flow's coordinator.
struct SignupNotesFlow {
    // Calls `changed` (in `context`) whenever the coordinator's draft, busy flag or decision changes.
    std::function<void(QObject *context, std::function<void()> changed)> watch;
    std::function<std::optional<QUuid>()> accountID;
    std::function<QUuid()> flowID;
    std::function<bool()> busy;
    std::function<bool()> atWelcome; // the service's decision is `welcome`
    std::function<QCoro::Task<void>(CancelToken)> refreshAccess;
    std::function<QCoro::Task<void>(CancelToken)> advanceToComplete;
    // Leaves the offer: the first flow moves on to its welcome step, the deferred flow ends it.
    std::function<QCoro::Task<void>(CancelToken)> leaveOffer;
    // The first flow's "← Back" (to its friction question); none in the deferred flow.
    std::function<QCoro::Task<void>(CancelToken)> back;

    static SignupNotesFlow of(NativeSignupCoordinatorV2 &coordinator);
    static SignupNotesFlow of(NativeSignupCoordinator &coordinator);
};

// The Apple Notes offer and the welcome page over the content's page state: the offer stages
// notes for this sign-up (account and flow) in the import overlay; "Enter" asks the service
// again, delivers what is staged, completes the progress and ends sign-up. Main thread only.
class SignupWelcomeModel : public QObject {
    Q_OBJECT
public:
    static constexpr auto kDeliveringText = "Adding your Apple Notes to your library\u2026";

    struct Services {
        // The stage store of an account and flow; throws when the data folder cannot be had.
        std::function<SignupNotesStageStore(QUuid account, QUuid flow)> stageStore;
        SignupNotesDelivery::Upload upload;
        // Leaves sign-up for the library (the app model's finish).
        std::function<QCoro::Task<void>(QUuid)> finish;
        Clock *clock = nullptr;
    };

    SignupWelcomeModel(SignupNotesFlow flow, NativeSignupPageState &state, Services services, QObject *parent = nullptr);

    [[nodiscard]] const SignupNotesFlow &flow() const { return m_flow; }
    [[nodiscard]] NativeSignupPageState &state() const { return m_state; }

    // "Import now": opens the import overlay in staging mode for this sign-up.
    void prepareNotesImport();
    // "Review Apple Notes import" on the welcome page: as above, and a later "Enter" delivers again.
    void reviewNotesImport();
    // The import overlay closed: from the offer the flow moves on, from the welcome page it stays.
    void closeNotesImport();
    // "Maybe later".
    void leaveOffer();
    // "← Back" of the first flow's offer.
    void back();
    // "Enter".
    void enter();

Q_SIGNALS:
    // The coordinator or the page state changed: pages redraw.
    void changed();

private:
    bool prepare();
    static QCoro::Task<void> enterLibrary(QPointer<SignupWelcomeModel> self, CancelToken cancel);

    SignupNotesFlow m_flow;
    NativeSignupPageState &m_state;
    Services m_services;
};

} // namespace quillary
