#include "JsonReader.h"

#include "Iso8601.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace quillary {

namespace {

// The rule below for keys made of ASCII only, in one pass and one allocation: wire keys are
// ASCII in practice, and a library page holds thousands of them.
std::optional<QString> convertAsciiFromSnakeCase(const QString &key)
{
    const QChar *chars = key.constData();
    const qsizetype size = key.size();
    qsizetype first = 0;
    while (first < size && chars[first] == QLatin1Char('_')) {
        ++first;
    }
    if (first == size) {
        return key;
    }
    qsizetype last = size - 1;
    while (last > first && chars[last] == QLatin1Char('_')) {
        --last;
    }
    bool inner = false;
    for (qsizetype i = first; i <= last; ++i) {
        if (chars[i].unicode() >= 0x80) {
            return std::nullopt;
        }
        inner = inner || chars[i] == QLatin1Char('_');
    }
    if (!inner) {
        return key;
    }
    QString result(size, Qt::Uninitialized);
    QChar *out = result.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < first; ++i) {
        out[n++] = QLatin1Char('_');
    }
    bool firstWord = true;
    bool startOfWord = true;
    for (qsizetype i = first; i <= last; ++i) {
        const char16_t c = chars[i].unicode();
        if (c == u'_') {
            startOfWord = true;
            continue;
        }
        const bool upper = c >= u'A' && c <= u'Z';
        const bool lower = c >= u'a' && c <= u'z';
        if (startOfWord && !firstWord) {
            out[n++] = QChar(lower ? char16_t(c - 32) : c);
        } else {
            out[n++] = QChar(upper ? char16_t(c + 32) : c);
        }
        firstWord = false;
        startOfWord = false;
    }
    for (qsizetype i = last + 1; i < size; ++i) {
        out[n++] = QLatin1Char('_');
    }
    result.truncate(n);
    return result;
}

} // namespace

QString convertFromSnakeCase(const QString &key)
{
    if (key.isEmpty()) {
        return key;
    }
    if (auto ascii = convertAsciiFromSnakeCase(key)) {
        return *ascii;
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
    m_fields.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        QString converted = convertFromSnakeCase(it.key());
        // The first spelling wins when two wire keys read as the same field.
        if (!m_fields.contains(converted)) {
            m_fields.emplace(std::move(converted), it.value());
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
    return lookup(field);
}

const QJsonValue &JsonReader::lookup(const QString &field) const
{
    static const QJsonValue undefined(QJsonValue::Undefined);
    const auto it = m_fields.constFind(field);
    return it == m_fields.constEnd() ? undefined : it.value();
}

namespace {

bool absent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

// Each reads one looked-up value; a value of another type (or none) fails the field.
QString stringOf(const QJsonValue &v, const QString &field)
{
    if (!v.isString()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not a string");
    }
    return v.toString();
}

qint64 intOf(const QJsonValue &v, const QString &field)
{
    const auto n = integralNumber(v);
    if (!n) {
        JsonReader::fail(field, absent(v) ? "missing" : "not an integer");
    }
    return *n;
}

double doubleOf(const QJsonValue &v, const QString &field)
{
    if (!v.isDouble()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not a number");
    }
    return v.toDouble();
}

bool boolOf(const QJsonValue &v, const QString &field)
{
    if (!v.isBool()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not a Boolean");
    }
    return v.toBool();
}

QJsonObject objectOf(const QJsonValue &v, const QString &field)
{
    if (!v.isObject()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not an object");
    }
    return v.toObject();
}

QJsonArray arrayOf(const QJsonValue &v, const QString &field)
{
    if (!v.isArray()) {
        JsonReader::fail(field, absent(v) ? "missing" : "not an array");
    }
    return v.toArray();
}

QDateTime dateOf(const QJsonValue &v, const QString &field)
{
    const auto date = Iso8601::parse(stringOf(v, field));
    if (!date) {
        JsonReader::fail(field, "not an ISO 8601 date");
    }
    return *date;
}

// A missing key or null gives none; anything else must read as the type.
template <typename T, typename Read>
std::optional<T> optional(const QJsonValue &v, const QString &field, Read read)
{
    return absent(v) ? std::nullopt : std::optional<T>(read(v, field));
}

} // namespace

QString JsonReader::requireString(const QString &field) const
{
    return stringOf(lookup(field), field);
}

qint64 JsonReader::requireInt(const QString &field) const
{
    return intOf(lookup(field), field);
}

double JsonReader::requireDouble(const QString &field) const
{
    return doubleOf(lookup(field), field);
}

bool JsonReader::requireBool(const QString &field) const
{
    return boolOf(lookup(field), field);
}

QJsonObject JsonReader::requireObject(const QString &field) const
{
    return objectOf(lookup(field), field);
}

QJsonArray JsonReader::requireArray(const QString &field) const
{
    return arrayOf(lookup(field), field);
}

QDateTime JsonReader::requireDate(const QString &field) const
{
    return dateOf(lookup(field), field);
}

std::optional<QString> JsonReader::optString(const QString &field) const
{
    return optional<QString>(lookup(field), field, stringOf);
}

std::optional<qint64> JsonReader::optInt(const QString &field) const
{
    return optional<qint64>(lookup(field), field, intOf);
}

std::optional<double> JsonReader::optDouble(const QString &field) const
{
    return optional<double>(lookup(field), field, doubleOf);
}

std::optional<bool> JsonReader::optBool(const QString &field) const
{
    return optional<bool>(lookup(field), field, boolOf);
}

std::optional<QJsonObject> JsonReader::optObject(const QString &field) const
{
    return optional<QJsonObject>(lookup(field), field, objectOf);
}

std::optional<QJsonArray> JsonReader::optArray(const QString &field) const
{
    return optional<QJsonArray>(lookup(field), field, arrayOf);
}

std::optional<QDateTime> JsonReader::optDate(const QString &field) const
{
    return optional<QDateTime>(lookup(field), field, dateOf);
}

std::optional<QString> JsonReader::lenientString(const QString &field) const
{
    const QJsonValue &v = lookup(field);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<qint64> JsonReader::lenientInt(const QString &field) const
{
    return integralNumber(lookup(field));
}

std::optional<double> JsonReader::lenientDouble(const QString &field) const
{
    const QJsonValue &v = lookup(field);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

std::optional<bool> JsonReader::lenientBool(const QString &field) const
{
    const QJsonValue &v = lookup(field);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

} // namespace quillary
