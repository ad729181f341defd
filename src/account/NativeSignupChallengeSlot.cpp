#include "account/NativeSignupChallengeSlot.h"

#include "account/NativeSignupChallengeView.h"
#include "api/APIClient.h"

namespace quillary {

SignupChallengeFactory &installedSignupChallenge()
{
    // The service's page under the shared client's base, read anew for each check. No widget
    // host is configured yet, so only the page's own frames load.
    static SignupChallengeFactory factory = [](SignupChallengeResult result, QWidget *parent) -> QWidget * {
        return new NativeSignupChallengeView(APIClient::shared().apiBaseURL(), QString(), std::move(result), parent);
    };
    return factory;
}

} // namespace quillary
