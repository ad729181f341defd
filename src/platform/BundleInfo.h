#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace quillary {

// The application's bundle information: values fixed at configure time and shipped as a
// resource, typed as they were written (a Boolean only when it is one, a string only when
// it is one). For development and tests only, QUILLARY_BASE_URL overrides "QuillaryBaseURL", and
// QUILLARY_AUTH_URL and QUILLARY_AUTH_ANON_KEY the hosted authentication service's URL and key.
class BundleInfo {
public:
    static constexpr auto kBaseURL = "QuillaryBaseURL";
    static constexpr auto kNativeSignupEnabled = "QuillaryNativeSignupEnabled";
    static constexpr auto kDeferredSignupEnabled = "QuillaryDeferredSignupEnabled";
    static constexpr auto kShortVersion = "CFBundleShortVersionString";
    static constexpr auto kBuild = "CFBundleVersion";
    static constexpr auto kIdentifier = "CFBundleIdentifier";
    static constexpr auto kCrashEndpoint = "QuillaryCrashReportingEndpoint";
    static constexpr auto kUpdateFeed = "QuillaryUpdateFeedURL";
    static constexpr auto kAuthURL = "QuillaryAuthURL";
    static constexpr auto kAuthAnonKey = "QuillaryAuthAnonKey";
    // The one host the sign-up bot-check widget is served from; none lets only the page load.
    static constexpr auto kSignupChallengeWidgetHost = "QuillarySignupChallengeWidgetHost";

    // The values of this process (the shipped resource plus the environment override).
    static BundleInfo &shared();

    explicit BundleInfo(QVariantMap values);

    QVariant value(const QString &key) const;
    // The value when it is a string; none for a missing key or another type.
    std::optional<QString> string(const QString &key) const;
    // The value when it is a Boolean; none for a missing key or another type.
    std::optional<bool> boolean(const QString &key) const;

    // The values with the development variables of the environment laid over them
    // (QUILLARY_BASE_URL, QUILLARY_AUTH_URL, QUILLARY_AUTH_ANON_KEY, QUILLARY_CRASH_ENDPOINT).
    static QVariantMap withDevelopmentOverrides(QVariantMap values);

    // Tests replace the process values and put them back with restore().
    void replaceForTesting(QVariantMap values);
    void restore();

private:
    static QVariantMap loadShipped();

    QVariantMap m_values;
    QVariantMap m_shipped;
};

} // namespace quillary
