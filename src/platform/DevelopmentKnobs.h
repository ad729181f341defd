#pragma once

#include <QByteArray>

#include <optional>

namespace quillary::DevelopmentKnobs {

// The environment variables that point a development build at the development service and its
// stand-ins: the service, the hosted authentication service and its key, the update feed and
// plain http for a loopback feed, the crash-reporting endpoint, and a certificate to trust for
// the relay and crash reports. An installed program must not be redirected by its environment,
// so only a build configured with QUILLARY_DEVELOPMENT_BUILD (as scripts/run and scripts/test
// configure theirs) reads them.
inline constexpr const char *kNames[] = {
    "QUILLARY_BASE_URL",         "QUILLARY_AUTH_URL",       "QUILLARY_AUTH_ANON_KEY",
    "QUILLARY_UPDATE_FEED_URL",  "QUILLARY_UPDATE_ALLOW_LOOPBACK_HTTP",
    "QUILLARY_CRASH_ENDPOINT",   "QUILLARY_DEV_CERTIFICATE",
};

// True in a development build.
bool honoured();

// The variable's value when this is a development build and it is set and not empty; none
// otherwise, and always none for a name that is not one of kNames.
std::optional<QByteArray> value(const char *name);

} // namespace quillary::DevelopmentKnobs
