/*
 * Supplies the sign-up hosts with their API operations, clock and page factories. An environment
 * with null pointers falls back to the shared client and clock at the time of the call.
 */
#include "account/NativeSignupEnvironment.h"

#include "api/APIClient.h"
#include "app/model/NativeSignupDraftStore.h"
#include "platform/Clock.h"

namespace quillary {

NativeSignupCoordinatorV2::Operations NativeSignupEnvironment::operationsV2() const
{
    return NativeSignupCoordinatorV2::Operations::through(api ? *api : APIClient::shared());
}

NativeSignupCoordinator::Operations NativeSignupEnvironment::operationsV1() const
{
    return NativeSignupCoordinator::Operations::through(api ? *api : APIClient::shared());
}

Clock &NativeSignupEnvironment::clockOrShared() const
{
    return clock ? *clock : Clock::shared();
}

NativeSignupEnvironment NativeSignupEnvironment::process()
{
    NativeSignupEnvironment environment;
    environment.api = &APIClient::shared();
    environment.clock = &Clock::shared();
    // Wrapped in a lambda so that the path is looked up when needed, and a failure reaches the
    // code that asks for it instead of process().
    environment.draftFile = [] { return NativeSignupDraftStore::defaultFileURL(); };
    environment.nativeSignupEnabled = [] { return APIClient::shared().nativeSignupEnabled(); };
    environment.deferredSignupEnabled = [] { return APIClient::shared().deferredSignupEnabled(); };
    return environment;
}

NativeSignupContentFactories &NativeSignupContentFactories::installed()
{
    // One object for the whole program, returned by reference so that factories assigned to it are
    // seen by later callers.
    static NativeSignupContentFactories factories;
    return factories;
}

} // namespace quillary
