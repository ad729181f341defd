#include "WriterID.h"

#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QThreadPool>
#include <QUuid>

#include <optional>

namespace quillary {

namespace {

constexpr auto kWriterIdKey = "quillary.writerId";

bool isWellFormedWriterID(const QString &id)
{
    // Anchored to the whole text: "$" alone would also accept a trailing line break.
    static const QRegularExpression valid(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{8,64}")));
    return valid.match(id).hasMatch();
}

QString newWriterID()
{
    return QStringLiteral("mac-") + QUuid::createUuid().toString(QUuid::Id128);
}

// This process's writer id once read or made: every save asks for it.
struct KnownWriterID {
    QMutex mutex;
    std::optional<QString> id;
};

KnownWriterID &knownWriterID()
{
    static KnownWriterID known;
    return known;
}

} // namespace

QString writerID()
{
    KnownWriterID &known = knownWriterID();
    const QMutexLocker lock(&known.mutex);
    if (known.id) {
        return *known.id;
    }
    const QString key = QLatin1String(kWriterIdKey);
    if (const std::optional<QString> stored = UserDefaults::shared().string(key); stored && isWellFormedWriterID(*stored)) {
        known.id = *stored;
        return *stored;
    }
    // The first save of an installation asks for the id while the user types: the id holds for
    // this process at once, and the settings file (rewritten whole, with its disk syncs) is
    // written by a worker through its own handle on the file, never on the caller's thread.
    const QString id = newWriterID();
    known.id = id;
    QThreadPool::globalInstance()->start([path = AppPaths::userDefaultsFile(), key, id]() {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(key, id);
        settings.sync();
    });
    return id;
}

void forgetWriterIDForTesting()
{
    KnownWriterID &known = knownWriterID();
    const QMutexLocker lock(&known.mutex);
    known.id.reset();
}

QString writerID(UserDefaults &defaults)
{
    const QString key = QLatin1String(kWriterIdKey);
    if (const std::optional<QString> stored = defaults.string(key); stored && isWellFormedWriterID(*stored)) {
        return *stored;
    }
    const QString id = newWriterID();
    defaults.setValue(key, id);
    return id;
}

} // namespace quillary
