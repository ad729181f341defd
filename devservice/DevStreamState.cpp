/*
 * Turns the kept stream state into one JSON object and builds a state from a JSON object. Sources
 * and images are objects keyed as in their maps, and the running transforms are a plain array of
 * keys. Scripts take no part in either direction, so a state built by fromJson() starts with none.
 */
#include "DevStreamState.h"

#include "platform/JsonReader.h"

namespace quillary::dev {

QJsonObject DevStreamState::toJson() const
{
    QJsonObject sourceMap;
    for (const auto &[key, source] : sources) {
        sourceMap.insert(key, QJsonObject{{QStringLiteral("transcript"), source.transcript},
                                          {QStringLiteral("revision"), source.revision},
                                          {QStringLiteral("transcript_blocks"), source.transcriptBlocks}});
    }
    QJsonObject imageMap;
    for (const auto &[name, image] : noteImages) {
        // The image bytes go out as base64, since JSON text cannot carry raw bytes. Every three
        // bytes take four characters, so a 3 MB image adds about 4 MB.
        imageMap.insert(name, QJsonObject{{QStringLiteral("account_id"), image.accountId},
                                          {QStringLiteral("mime"), image.mime},
                                          {QStringLiteral("size"), image.size},
                                          {QStringLiteral("token"), image.token},
                                          {QStringLiteral("bytes"), QString::fromLatin1(image.bytes.toBase64())},
                                          {QStringLiteral("uploaded"), image.uploaded}});
    }
    QJsonArray running;
    // A std::set is walked in key order, so equal sets give equal arrays whatever the order of
    // insertion.
    for (const QString &key : runningTransforms) {
        running.append(key);
    }
    return QJsonObject{{QStringLiteral("sources"), sourceMap},
                       {QStringLiteral("note_images"), imageMap},
                       {QStringLiteral("running_transforms"), running}};
}

DevStreamState DevStreamState::fromJson(const QJsonObject &object)
{
    DevStreamState state;
    const JsonReader reader(object);
    const QJsonObject sourceMap = reader.optObject(QStringLiteral("sources")).value_or(QJsonObject());
    for (auto it = sourceMap.begin(); it != sourceMap.end(); ++it) {
        // toObject() gives an empty object for a value of another type, so such an entry fails at
        // its first required member instead of passing as a blank source.
        const JsonReader s(it.value().toObject());
        state.sources[it.key()] = DevSource{s.requireString(QStringLiteral("transcript")), s.requireInt(QStringLiteral("revision")),
                                            s.requireArray(QStringLiteral("transcriptBlocks"))};
    }
    const QJsonObject imageMap = reader.optObject(QStringLiteral("noteImages")).value_or(QJsonObject());
    for (auto it = imageMap.begin(); it != imageMap.end(); ++it) {
        const JsonReader i(it.value().toObject());
        DevNoteImage image;
        image.accountId = i.requireString(QStringLiteral("accountId"));
        image.mime = i.requireString(QStringLiteral("mime"));
        image.size = i.requireInt(QStringLiteral("size"));
        image.token = i.requireString(QStringLiteral("token"));
        // By default fromBase64() skips characters outside its alphabet, so odd text gives other
        // bytes and no error.
        image.bytes = QByteArray::fromBase64(i.requireString(QStringLiteral("bytes")).toLatin1());
        image.uploaded = i.requireBool(QStringLiteral("uploaded"));
        state.noteImages[it.key()] = image;
    }
    for (const QJsonValue &key : reader.optArray(QStringLiteral("runningTransforms")).value_or(QJsonArray())) {
        state.runningTransforms.insert(key.toString());
    }
    return state;
}

} // namespace quillary::dev
