#pragma once

#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// Helpers shared by the record decoders of this area; not part of any record's interface.
namespace quillary::records {

// Decodes every element of a JSON array with decode(object). An element that is not an
// object, or that decode rejects, fails the whole list: a page with one bad row is refused.
template <typename T, typename Decode>
QList<T> decodeList(const QJsonArray &array, const QString &field, Decode decode)
{
    QList<T> result;
    result.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject()) {
            throw DecodeError(field + QLatin1Char('[') + QString::number(i) + QStringLiteral("]: not an object"));
        }
        result.append(decode(element.toObject()));
    }
    return result;
}

// A UUID in its standard 36-character text form, either letter case; none for anything else
// (braces, other lengths, stray characters).
inline std::optional<QUuid> uuidFromText(const QString &text)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool ok = dash ? c == QLatin1Char('-') : (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!ok) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

inline QUuid requireUuid(const JsonReader &reader, const QString &field)
{
    const auto uuid = uuidFromText(reader.requireString(field));
    if (!uuid) {
        JsonReader::fail(field, "not a UUID");
    }
    return *uuid;
}

// Hash combining for records whose equality runs over every field, absent values included.
inline size_t combine(size_t seed, size_t value)
{
    return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

template <typename T>
size_t hashField(size_t seed, const T &value)
{
    using ::qHash; // the record overloads in quillary would hide Qt's for plain numbers
    return combine(seed, qHash(value));
}

template <typename T>
size_t hashField(size_t seed, const std::optional<T> &value)
{
    // The presence flag keeps "absent" apart from any present value.
    seed = combine(seed, value.has_value() ? 1u : 0u);
    return value ? hashField(seed, *value) : seed;
}

// Numerically equal doubles hash alike (0.0 and -0.0 compare equal).
inline size_t hashField(size_t seed, const std::optional<double> &value)
{
    seed = combine(seed, value.has_value() ? 1u : 0u);
    return value ? hashField(seed, *value == 0.0 ? 0.0 : *value) : seed;
}

} // namespace quillary::records
