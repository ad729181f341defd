#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quillary {

class UserDefaults;

// When media of the library is copied to this device. Stored as its raw value under
// kMediaDownloadPolicyKey; a missing or unknown value means never.
enum class MediaDownloadPolicy { wifiOnly, anyNetwork, never };

inline constexpr auto kMediaDownloadPolicyKey = "quillary.mediaDownloadPolicy";

// The cases in their order, for pickers.
QList<MediaDownloadPolicy> allMediaDownloadPolicies();
QString rawValue(MediaDownloadPolicy policy);
std::optional<MediaDownloadPolicy> mediaDownloadPolicyFromRaw(const QString &raw);

// Null defaults take UserDefaults::shared().
MediaDownloadPolicy storedMediaDownloadPolicy(UserDefaults *defaults = nullptr);
// Writes the raw value; starts no pass by itself.
void storeMediaDownloadPolicy(MediaDownloadPolicy policy, UserDefaults *defaults = nullptr);

} // namespace quillary
