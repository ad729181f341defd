#include "account/NativeSignupChallengeSlot.h"

namespace quillary {

SignupChallengeFactory &installedSignupChallenge()
{
    static SignupChallengeFactory factory = [](SignupChallengeResult, QWidget *parent) {
        auto *area = new QWidget(parent);
        area->setAccessibleName(QStringLiteral("Verification"));
        return area;
    };
    return factory;
}

} // namespace quillary
