/*
 * Holds a map from operation key to request id in memory and mirrors it in one JSON file. The
 * constructor loads the file completely or not at all. After that, requestID and release each
 * change a copy of the map, write the copy, and adopt it only once the write succeeded, so a throw
 * leaves memory as it was.
 */
#include "RecoveryRequestIDs.h"

#include "FileError.h"

#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace quillary {

namespace {

bool isUUID(const QString &text)
{
    // The whole text, with no line break after it.
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    // Accepts both letter cases, although ids made here are lower-case.
    return uuid.match(text).hasMatch();
}

QByteArray encode(const QMap<QString, QString> &values)
{
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

RecoveryRequestIDs &RecoveryRequestIDs::shared()
{
    static RecoveryRequestIDs instance;
    return instance;
}

RecoveryRequestIDs::RecoveryRequestIDs(std::optional<QString> filePath)
    : m_filePath(filePath ? *filePath
                          : AppPaths::appSupportDir() + QLatin1Char('/') + QLatin1String(kFileName))
{
    // A missing file is an ordinary empty store; only a file that exists and fails to load marks
    // the store unreadable.
    if (!QFileInfo::exists(m_filePath)) {
        return;
    }
    QFile file(m_filePath);
    QJsonParseError error;
    // A failed open yields a null document and so takes the same path as malformed JSON.
    const QJsonDocument doc = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error)
                                                             : QJsonDocument();
    if (doc.isNull() || !doc.isObject()) {
        m_unreadable = true;
        return;
    }
    const QJsonObject object = doc.object();
    // Filled apart from m_values so that a non-string value found late leaves the store empty
    // rather than half loaded.
    QMap<QString, QString> values;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString()) {
            m_unreadable = true;
            return;
        }
        values.insert(it.key(), it.value().toString());
    }
    m_values = values;
}

QString RecoveryRequestIDs::requestID(const QString &key)
{
    if (m_unreadable) {
        throw FileError(FileError::Code::fileReadCorruptFile);
    }
    if (const auto it = m_values.constFind(key); it != m_values.constEnd()) {
        // Checked on use, not on load: one malformed value fails requests for its own key while
        // the other keys keep working.
        if (!isUUID(*it)) {
            throw FileError(FileError::Code::fileReadCorruptFile);
        }
        return *it;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    QMap<QString, QString> values = m_values;
    values.insert(key, id);
    if (!PrivateFile::makePrivateDir(QFileInfo(m_filePath).absolutePath())) {
        throw FileError(FileError::Code::fileWriteUnknown);
    }
    // Throws on failure before m_values changes, so no id is remembered or returned that is not in
    // the file.
    write(values);
    m_values = values;
    return id;
}

void RecoveryRequestIDs::release(const QString &key, const QString &id)
{
    const auto it = m_values.constFind(key);
    // Comparing the id keeps a late release from dropping a newer one: if the key now holds B,
    // releasing it with A does nothing. After an unreadable load the map is empty, so the call
    // ends here and leaves the file untouched.
    if (it == m_values.constEnd() || *it != id) {
        return;
    }
    QMap<QString, QString> values = m_values;
    values.remove(key);
    write(values);
    m_values = values;
}

void RecoveryRequestIDs::clear()
{
    m_values.clear();
    PrivateFile::writeAtomically(m_filePath, QByteArrayLiteral("{}"));
}

void RecoveryRequestIDs::write(const QMap<QString, QString> &values) const
{
    if (!PrivateFile::writeAtomically(m_filePath, encode(values))) {
        throw FileError(FileError::Code::fileWriteUnknown);
    }
}

} // namespace quillary
