#include "RelayMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillary {

RelayEvent RelayEvent::read(const RelayMessage &message)
{
    if (message.binary) {
        return {Kind::ignored, {}};
    }
    if (message.data.size() >= kMaxBytes) {
        return {Kind::unreadable, {}};
    }
    // QJsonDocument holds only objects and arrays, so the text is read as the one element of an
    // array: any JSON value reads, and anything beside one value does not.
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArrayLiteral("[") + message.data + QByteArrayLiteral("]"), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        return {Kind::unreadable, {}};
    }
    const QJsonValue value = document.array().first();
    const QJsonValue type = value.toObject().value(QStringLiteral("type"));
    if (!value.isObject() || !type.isString()) {
        return {Kind::ignored, {}};
    }
    // Compared exactly, case included.
    const QString name = type.toString();
    if (name == QLatin1String("ready")) {
        return {Kind::ready, {}};
    }
    if (name == QLatin1String("error")) {
        return {Kind::error, {}};
    }
    if (name == QLatin1String("finished")) {
        return {Kind::finished, {}};
    }
    if (name != QLatin1String("transcript") || !value.toObject().contains(QStringLiteral("turns"))) {
        return {Kind::ignored, {}};
    }
    std::optional<QList<LiveTurn>> turns = LiveTurn::decodeList(value.toObject().value(QStringLiteral("turns")));
    if (!turns) {
        return {Kind::undecodable, {}};
    }
    return {Kind::transcript, std::move(*turns)};
}

} // namespace quillary
