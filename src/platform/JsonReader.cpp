#include "JsonReader.h"

#include "Iso8601.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace quillary {

QString convertFromSnakeCase(const QString &key)
{
    if (key.isEmpty()) {
        return key;
    }
    qsizetype first = 0;
    while (first < key.size() && key[first] == QLatin1Char('_')) {
        ++first;
    }
    if (first == key.size()) {
        return key;
    }
    qsizetype last = key.size() - 1;
    while (last > first && key[last] == QLatin1Char('_')) {
        --last;
    }
    const QString core = key.mid(first, last - first + 1);
    const QStringList parts = core.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.size() <= 1 && !core.contains(QLatin1Char('_'))) {
        return key;
    }
    QString joined = parts.isEmpty() ? QString() : parts.first().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &word = parts[i];
        joined += word.left(1).toUpper() + word.mid(1).toLower();
    }
    return key.left(first) + joined + key.mid(last + 1);
}

QJsonObject parseJsonObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw DecodeError(QStringLiteral("malformed JSON: ") + error.errorString());
    }
    if (!doc.isObject()) {
        throw DecodeError(QStringLiteral("expected a JSON object"));
    }
    return doc.object();
}

QJsonArray parseJsonArray(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw DecodeError(QStringLiteral("malformed JSON: ") + error.errorString());
    }
    if (!doc.isArray()) {
        throw DecodeError(QStringLiteral("expected a JSON array"));
    }
    return doc.array();
}

std::optional<QJsonObject> jsonObjectIfAny(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

std::optional<qint64> integralNumber(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // QJsonValue keeps integers that fit 64 bits exactly; toInteger() fails for fractions.
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong) {
        return v.toLongLong();
    }
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

JsonReader::JsonReader(const QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString converted = convertFromSnakeCase(it.key());
        // The first spelling wins when two wire keys read as the same field.
        if (!m_fields.contains(converted)) {
            m_fields.insert(converted, it.value());
        }
    }
}

void JsonReader::fail(const QString &field, const char *problem)
{
    throw DecodeError(field + QStringLiteral(": ") + QString::fromLatin1(problem));
}

bool JsonReader::has(const QString &field) const
{
    return m_fields.contains(field);
}

QJsonValue JsonReader::value(const QString &field) const
{
    return m_fields.value(field, QJsonValue(QJsonValue::Undefined));
}

namespace {

bool absent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

} // namespace

QString JsonReader::requireString(const QString &field) const
{
    const QJsonValue v = value(field);
    if (!v.isString()) {
        fail(field, absent(v) ? "missing" : "not a string");
    }
    return v.toString();
}

qint64 JsonReader::requireInt(const QString &field) const
{
    const QJsonValue v = value(field);
    const auto n = integralNumber(v);
    if (!n) {
        fail(field, absent(v) ? "missing" : "not an integer");
    }
    return *n;
}

double JsonReader::requireDouble(const QString &field) const
{
    const QJsonValue v = value(field);
    if (!v.isDouble()) {
        fail(field, absent(v) ? "missing" : "not a number");
    }
    return v.toDouble();
}

bool JsonReader::requireBool(const QString &field) const
{
    const QJsonValue v = value(field);
    if (!v.isBool()) {
        fail(field, absent(v) ? "missing" : "not a Boolean");
    }
    return v.toBool();
}

QJsonObject JsonReader::requireObject(const QString &field) const
{
    const QJsonValue v = value(field);
    if (!v.isObject()) {
        fail(field, absent(v) ? "missing" : "not an object");
    }
    return v.toObject();
}

QJsonArray JsonReader::requireArray(const QString &field) const
{
    const QJsonValue v = value(field);
    if (!v.isArray()) {
        fail(field, absent(v) ? "missing" : "not an array");
    }
    return v.toArray();
}

QDateTime JsonReader::requireDate(const QString &field) const
{
    const auto date = Iso8601::parse(requireString(field));
    if (!date) {
        fail(field, "not an ISO 8601 date");
    }
    return *date;
}

std::optional<QString> JsonReader::optString(const QString &field) const
{
    return absent(value(field)) ? std::nullopt : std::optional<QString>(requireString(field));
}

std::optional<qint64> JsonReader::optInt(const QString &field) const
{
    return absent(value(field)) ? std::nullopt : std::optional<qint64>(requireInt(field));
}

std::optional<double> JsonReader::optDouble(const QString &field) const
{
    return absent(value(field)) ? std::nullopt : std::optional<double>(requireDouble(field));
}

std::optional<bool> JsonReader::optBool(const QString &field) const
{
    return absent(value(field)) ? std::nullopt : std::optional<bool>(requireBool(field));
}

std::optional<QJsonObject> JsonReader::optObject(const QString &field) const
{
    return absent(value(field)) ? std::nullopt : std::optional<QJsonObject>(requireObject(field));
}

std::optional<QJsonArray> JsonReader::optArray(const QString &field) const
{
    return absent(value(field)) ? std::nullopt : std::optional<QJsonArray>(requireArray(field));
}

std::optional<QDateTime> JsonReader::optDate(const QString &field) const
{
    return absent(value(field)) ? std::nullopt : std::optional<QDateTime>(requireDate(field));
}

std::optional<QString> JsonReader::lenientString(const QString &field) const
{
    const QJsonValue v = value(field);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<qint64> JsonReader::lenientInt(const QString &field) const
{
    return integralNumber(value(field));
}

std::optional<double> JsonReader::lenientDouble(const QString &field) const
{
    const QJsonValue v = value(field);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

std::optional<bool> JsonReader::lenientBool(const QString &field) const
{
    const QJsonValue v = value(field);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

} // namespace quillary
