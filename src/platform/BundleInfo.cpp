/*
 * Serves settings from a JSON file compiled into the program, with development values laid over
 * them. The first call of shared() loads the file, applies the overrides and keeps the result
 * twice: the map that lookups read, and a copy that restore() goes back to after a test has
 * swapped the first.
 */
#include "BundleInfo.h"

#include "DevelopmentKnobs.h"

#include <QFile>

#include <utility>
#include <QJsonDocument>
#include <QJsonObject>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands outside quillary.
static void initBundleResource()
{
    Q_INIT_RESOURCE(bundleinfo);
}

namespace quillary {

BundleInfo &BundleInfo::shared()
{
    static BundleInfo instance(loadShipped());
    return instance;
}

// m_shipped copies m_values, not the parameter, which has been moved from by then; m_values must
// therefore be declared first.
BundleInfo::BundleInfo(QVariantMap values)
    : m_values(std::move(values))
    , m_shipped(m_values)
{
}

QVariantMap BundleInfo::loadShipped()
{
    initBundleResource();
    QVariantMap values;
    QFile file(QStringLiteral(":/quillary/bundleinfo.json"));
    if (file.open(QIODevice::ReadOnly)) {
        // Malformed JSON gives an empty map, and the overrides still apply to it.
        values = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    }
    return withDevelopmentOverrides(std::move(values));
}

QVariantMap BundleInfo::withDevelopmentOverrides(QVariantMap values)
{
    if (const std::optional<QByteArray> override = DevelopmentKnobs::value("QUILLARY_BASE_URL")) {
        values.insert(QString::fromLatin1(kBaseURL), QString::fromUtf8(*override));
    }
    // The development service also stands in for the hosted authentication service and, with
    // its crash receiver, for the crash-reporting endpoint (which must still be https).
    for (const auto &[variable, key] : {std::pair{"QUILLARY_AUTH_URL", kAuthURL}, std::pair{"QUILLARY_AUTH_ANON_KEY", kAuthAnonKey},
                                        std::pair{"QUILLARY_CRASH_ENDPOINT", kCrashEndpoint}}) {
        if (const std::optional<QByteArray> value = DevelopmentKnobs::value(variable)) {
            values.insert(QString::fromLatin1(key), QString::fromUtf8(*value));
        }
    }
    return values;
}

QVariant BundleInfo::value(const QString &key) const
{
    return m_values.value(key);
}

std::optional<QString> BundleInfo::string(const QString &key) const
{
    const QVariant v = m_values.value(key);
    // Nothing is converted: a JSON number 5 asked for as a string gives nullopt, not "5".
    if (v.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return v.toString();
}

std::optional<bool> BundleInfo::boolean(const QString &key) const
{
    const QVariant v = m_values.value(key);
    if (v.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return v.toBool();
}

void BundleInfo::replaceForTesting(QVariantMap values)
{
    m_values = std::move(values);
}

void BundleInfo::restore()
{
    m_values = m_shipped;
}

} // namespace quillary
