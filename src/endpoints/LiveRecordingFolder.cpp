/*
 * Builds the paths of a live recording's files and reads and writes its small upload-path file. An
 * empty root or a refused session id passes down the path builders as an empty string. The
 * upload-path functions take their folder as given, so callers pass a non-empty one.
 */
#include "LiveRecordingFolder.h"
#include "platform/PrivateFile.h"

#include "platform/AppPaths.h"

#include <QFile>
#include <QStringDecoder>

namespace quillary::LiveRecordingFolder {

QString defaultRoot()
{
    return AppPaths::appSupportSubdir(QLatin1String(kRootName));
}

QString sessionFolder(const QString &sessionId, const QString &root)
{
    const QString base = root.isEmpty() ? defaultRoot() : root;
    if (base.isEmpty()) {
        return {};
    }
    return AppPaths::childPath(base, sessionId);
}

QString recordingFile(const QString &sessionId, const QString &root)
{
    const QString folder = sessionFolder(sessionId, root);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kRecordingFileName);
}

std::optional<QString> readUploadPath(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(kUploadPathFileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so only the error state tells a broken
    // read from a short file.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end count as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

bool writeUploadPath(const QString &folder, const QString &path)
{
    return PrivateFile::writeAtomically(folder + QLatin1Char('/') + QLatin1String(kUploadPathFileName), path.toUtf8()).ok;
}

} // namespace quillary::LiveRecordingFolder
