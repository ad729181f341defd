#include "import/SignupNotesStage.h"

#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr double kStageReferenceMs = 978307200000.0;

double stageSeconds(const QDateTime &moment)
{
    return (double(moment.toMSecsSinceEpoch()) - kStageReferenceMs) / 1000.0;
}

std::optional<QDateTime> stageMoment(const QJsonValue &value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()) || std::fabs(value.toDouble()) > 1e13)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(kStageReferenceMs + value.toDouble() * 1000.0)), Qt::UTC);
}

QString upperUuid(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidMember(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    const QUuid id = QUuid::fromString(text);
    if (text.size() != 36 || id.isNull())
        return std::nullopt;
    return id;
}

} // namespace

bool SignupNotesStage::isValid(const QUuid &account, const QUuid &flow, const QDateTime &now) const
{
    if (version != 1 || accountID != account || flowID != flow)
        return false;
    const qint64 ageMs = stagedAt.msecsTo(now);
    if (!stagedAt.isValid() || ageMs < 0 || ageMs >= kMaximumAgeSeconds * 1000)
        return false;
    if (notes.isEmpty())
        return false;
    QSet<QString> ids;
    for (const Note &note : notes) {
        if (note.externalID.trimmed().isEmpty() || note.externalID.size() > 200 || note.title.size() > 1000
            || (note.folder && note.folder->size() > 100) || note.markdown.size() > 500000)
            return false;
        if (ids.contains(note.externalID))
            return false;
        ids.insert(note.externalID);
    }
    return true;
}

QByteArray SignupNotesStage::toJson() const
{
    QJsonArray list;
    for (const Note &note : notes) {
        QJsonObject object{{QStringLiteral("externalID"), note.externalID},
                           {QStringLiteral("title"), note.title},
                           {QStringLiteral("markdown"), note.markdown}};
        if (note.folder)
            object.insert(QStringLiteral("folder"), *note.folder);
        if (note.createdAt)
            object.insert(QStringLiteral("createdAt"), stageSeconds(*note.createdAt));
        if (note.modifiedAt)
            object.insert(QStringLiteral("modifiedAt"), stageSeconds(*note.modifiedAt));
        list.append(object);
    }
    const QJsonObject stage{{QStringLiteral("version"), version},
                            {QStringLiteral("accountID"), upperUuid(accountID)},
                            {QStringLiteral("flowID"), upperUuid(flowID)},
                            {QStringLiteral("stagedAt"), stageSeconds(stagedAt)},
                            {QStringLiteral("keepFolders"), keepFolders},
                            {QStringLiteral("matchDates"), matchDates},
                            {QStringLiteral("notes"), list}};
    return QJsonDocument(stage).toJson(QJsonDocument::Compact);
}

std::optional<SignupNotesStage> SignupNotesStage::fromJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    const auto account = uuidMember(object.value(QStringLiteral("accountID")));
    const auto flow = uuidMember(object.value(QStringLiteral("flowID")));
    const auto stagedAt = stageMoment(object.value(QStringLiteral("stagedAt")));
    const QJsonValue keep = object.value(QStringLiteral("keepFolders"));
    const QJsonValue match = object.value(QStringLiteral("matchDates"));
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    const double versionNumber = version.toDouble();
    if (!version.isDouble() || versionNumber != std::trunc(versionNumber) || std::fabs(versionNumber) > 1e15 || !account
        || !flow || !stagedAt || !keep.isBool() || !match.isBool() || !notes.isArray())
        return std::nullopt;
    SignupNotesStage stage;
    stage.version = qint64(versionNumber);
    stage.accountID = *account;
    stage.flowID = *flow;
    stage.stagedAt = *stagedAt;
    stage.keepFolders = keep.toBool();
    stage.matchDates = match.toBool();
    for (const QJsonValue &entry : notes.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject note = entry.toObject();
        const QJsonValue id = note.value(QStringLiteral("externalID"));
        const QJsonValue title = note.value(QStringLiteral("title"));
        const QJsonValue markdown = note.value(QStringLiteral("markdown"));
        if (!id.isString() || !title.isString() || !markdown.isString())
            return std::nullopt;
        Note read{id.toString(), title.toString(), std::nullopt, std::nullopt, std::nullopt, markdown.toString()};
        const QJsonValue folder = note.value(QStringLiteral("folder"));
        if (folder.isString())
            read.folder = folder.toString();
        else if (!folder.isNull() && !folder.isUndefined())
            return std::nullopt;
        for (const auto &[key, target] : {std::pair{QStringLiteral("createdAt"), &read.createdAt},
                                          std::pair{QStringLiteral("modifiedAt"), &read.modifiedAt}}) {
            const QJsonValue value = note.value(key);
            if (value.isNull() || value.isUndefined())
                continue;
            *target = stageMoment(value);
            if (!*target)
                return std::nullopt;
        }
        stage.notes.append(read);
    }
    return stage;
}

SignupNotesStageStore::StageError::StageError(Kind errorKind)
    : std::runtime_error(errorKind == Kind::invalid ? "invalid stage" : "stage too large")
    , kind(errorKind)
{
}

QString SignupNotesStageStore::StageError::text() const
{
    return kind == Kind::invalid
        ? QStringLiteral("These staged notes cannot be resumed for this signup. Please select your notes again.")
        : QStringLiteral("Please select a smaller group of notes to import.");
}

SignupNotesStageStore::SignupNotesStageStore(const QUuid &account, const QUuid &flow, const QString &root)
{
    const QString base = root.isEmpty() ? AppPaths::appSupportDir() : root;
    m_filePath = base + QLatin1String("/Signup/notes/") + upperUuid(account) + QLatin1Char('/') + upperUuid(flow)
        + QLatin1String("/staged.json");
}

std::optional<SignupNotesStage> SignupNotesStageStore::load(const QUuid &account, const QUuid &flow,
                                                            const QDateTime &now) const
{
    const QFileInfo info(m_filePath);
    if (!info.exists())
        return std::nullopt;
    if (info.size() > m_maximumBytes)
        throw StageError(StageError::Kind::tooLarge);
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString());
    // Read one byte past what the size said, to see a file that grew meanwhile.
    const QByteArray bytes = file.read(std::min(info.size(), m_maximumBytes) + 1);
    if (bytes.size() > m_maximumBytes)
        throw StageError(StageError::Kind::invalid);
    auto stage = SignupNotesStage::fromJson(bytes);
    if (!stage || !stage->isValid(account, flow, now))
        throw StageError(StageError::Kind::invalid);
    return stage;
}

void SignupNotesStageStore::save(const SignupNotesStage &stage, const QDateTime &now) const
{
    if (!stage.isValid(stage.accountID, stage.flowID, now))
        throw StageError(StageError::Kind::invalid);
    const QByteArray data = stage.toJson();
    if (data.size() > m_maximumBytes)
        throw StageError(StageError::Kind::tooLarge);
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!PrivateFile::makeOwnDir(folder))
        throw FileError(QStringLiteral("Couldn't make the folder for the staged notes."));
    AppPaths::markExcludedFromBackup(folder);
    const PrivateFile::WriteResult written = PrivateFile::writeAtomically(m_filePath, data);
    if (!written)
        throw FileError(written.error);
    if (!PrivateFile::restrictToOwner(m_filePath))
        throw FileError(QStringLiteral("Couldn't make the staged notes private."));
}

void SignupNotesStageStore::removeFileIfPresent() const
{
    QFile file(m_filePath);
    if (file.exists() && !file.remove())
        throw FileError(file.errorString());
}

} // namespace quillary
