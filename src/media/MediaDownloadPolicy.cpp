/*
 * Converts the download policy to and from its stored string and reads or writes it in the given
 * defaults.
 */
#include "MediaDownloadPolicy.h"

#include "platform/UserDefaults.h"

namespace quillary {

// mediaDownloadPolicyFromRaw searches this list too, so a new case must be added here and in
// rawValue to survive a round trip.
QList<MediaDownloadPolicy> allMediaDownloadPolicies()
{
    return {MediaDownloadPolicy::wifiOnly, MediaDownloadPolicy::anyNetwork, MediaDownloadPolicy::never};
}

QString rawValue(MediaDownloadPolicy policy)
{
    switch (policy) {
    case MediaDownloadPolicy::wifiOnly:
        return QStringLiteral("wifiOnly");
    case MediaDownloadPolicy::anyNetwork:
        return QStringLiteral("anyNetwork");
    case MediaDownloadPolicy::never:
        break;
    }
    return QStringLiteral("never");
}

std::optional<MediaDownloadPolicy> mediaDownloadPolicyFromRaw(const QString &raw)
{
    for (MediaDownloadPolicy policy : allMediaDownloadPolicies()) {
        // The comparison is exact, including case: "WifiOnly" gives none.
        if (rawValue(policy) == raw) {
            return policy;
        }
    }
    return std::nullopt;
}

MediaDownloadPolicy storedMediaDownloadPolicy(UserDefaults *defaults)
{
    UserDefaults &store = defaults ? *defaults : UserDefaults::shared();
    const std::optional<QString> raw = store.string(QLatin1String(kMediaDownloadPolicyKey));
    // Both fallbacks land on never, so neither an absent nor an unreadable setting starts
    // downloads.
    return raw ? mediaDownloadPolicyFromRaw(*raw).value_or(MediaDownloadPolicy::never) : MediaDownloadPolicy::never;
}

void storeMediaDownloadPolicy(MediaDownloadPolicy policy, UserDefaults *defaults)
{
    UserDefaults &store = defaults ? *defaults : UserDefaults::shared();
    store.setValue(QLatin1String(kMediaDownloadPolicyKey), rawValue(policy));
}

} // namespace quillary
