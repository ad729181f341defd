#pragma once

#include <QWidget>

#include <functional>

namespace quillary {

class APIClient;
class Clock;
class NativeSignupCoordinator;
class NativeSignupCoordinatorV2;

// The step pages over a flow's coordinator, as the flows' page sequences make them.
namespace SignupPageBuilders {

// The deferred flow's account step; Google sign-up runs the shared Google sign-in with the
// sign-up intent.
[[nodiscard]] QWidget *accountStep(APIClient &api, NativeSignupCoordinatorV2 &coordinator,
                                   std::function<void()> signIn, std::function<void()> completed, QWidget *parent);

// The first flow's e-mail and code step: the draft is the coordinator's, each change is saved
// through its store, and an accepted code reconciles the account.
[[nodiscard]] QWidget *emailStep(APIClient &api, Clock &clock, NativeSignupCoordinator &coordinator, QWidget *parent);

} // namespace SignupPageBuilders
} // namespace quillary
