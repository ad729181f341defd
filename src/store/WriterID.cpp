#include "WriterID.h"

#include "platform/UserDefaults.h"

#include <QRegularExpression>
#include <QUuid>

namespace quillary {

namespace {

constexpr auto kWriterIdKey = "quillary.writerId";

} // namespace

QString writerID()
{
    return writerID(UserDefaults::shared());
}

QString writerID(UserDefaults &defaults)
{
    // Anchored to the whole text: "$" alone would also accept a trailing line break.
    static const QRegularExpression valid(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{8,64}")));
    const QString key = QLatin1String(kWriterIdKey);
    if (const std::optional<QString> stored = defaults.string(key); stored && valid.match(*stored).hasMatch()) {
        return *stored;
    }
    const QString id = QStringLiteral("mac-") + QUuid::createUuid().toString(QUuid::Id128);
    defaults.setValue(key, id);
    return id;
}

} // namespace quillary
