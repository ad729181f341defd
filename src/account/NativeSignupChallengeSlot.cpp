#include "account/NativeSignupChallengeSlot.h"

#include "account/NativeSignupChallengeView.h"
#include "api/APIClient.h"
#include "platform/BundleInfo.h"

namespace quillary {

QString signupChallengeWidgetHost(const BundleInfo &bundle)
{
    return bundle.string(QString::fromLatin1(BundleInfo::kSignupChallengeWidgetHost)).value_or(QString()).trimmed();
}

SignupChallengeFactory &installedSignupChallenge()
{
    // The service's page under the shared client's base and the widget host of the bundle, both
    // read anew for each check.
    static SignupChallengeFactory factory = [](SignupChallengeResult result, QWidget *parent) -> QWidget * {
        return new NativeSignupChallengeView(APIClient::shared().apiBaseURL(), signupChallengeWidgetHost(BundleInfo::shared()),
                                             std::move(result), parent);
    };
    return factory;
}

} // namespace quillary
