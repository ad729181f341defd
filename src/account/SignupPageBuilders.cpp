/*
 * Builds the account and e-mail pages by joining a coordinator, an API client and the installed
 * sign-up challenge into a model and its view. The e-mail model reaches its coordinator through a
 * set of functions, so the coordinator and the clock must outlive that page.
 */
#include "account/SignupPageBuilders.h"

#include "account/NativeSignupAccountView.h"
#include "account/NativeSignupEmailView.h"
#include "app/model/GoogleAuth.h"
#include "app/model/NativeSignupCoordinator.h"
#include "platform/Clock.h"

namespace quillary::SignupPageBuilders {

QWidget *accountStep(APIClient &api, NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn,
                     std::function<void()> completed, QWidget *parent)
{
    auto google = [](CancelToken) {
        return GoogleAuth::shared().signIn(QString::fromLatin1(GoogleAuth::kCallbackScheme), true);
    };
    auto *model = new NativeSignupAccountModel(api, coordinator, google, std::move(signIn), std::move(completed));
    return new NativeSignupAccountView(model, installedSignupChallenge(), parent);
}

QWidget *emailStep(APIClient &api, Clock &clock, NativeSignupCoordinator &coordinator, QWidget *parent)
{
    // The host's functions are called after this one has returned, so they copy pointers instead
    // of referring to the parameters.
    NativeSignupCoordinator *c = &coordinator;
    Clock *time = &clock;
    NativeSignupEmailModel::Host host;
    host.draft = [c] { return c->draft(); };
    host.setDraft = [c](const NativeSignupDraft &draft) { c->setDraft(draft); };
    // The draft is read when the save runs, so a setDraft made just before it is included.
    host.persist = [c, time] { c->store().save(c->draft(), time->now()); };
    host.verified = [c](CancelToken cancel) { return c->reconcileAccount(cancel); };
    auto *model = new NativeSignupEmailModel(api, clock, host);
    return new NativeSignupEmailView(model, clock, installedSignupChallenge(), parent);
}

} // namespace quillary::SignupPageBuilders
