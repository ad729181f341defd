/*
 * Gives typed reads of one JSON object, where the choice of method decides what a bad value does.
 * The strict readers look the key up, check its JSON type and hand a mismatch to JsonReader::fail
 * with the key and a reason, so the code after that check counts on a good value. The two maybe
 * readers turn the same mismatch into none or false, and raw() leaves the checking to the caller.
 * Reading changes nothing, so fields can be read in any order.
 */
#pragma once

#include "platform/JsonReader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillary {

// Reads the agent's records with their keys as spelled (no snake-case conversion): a missing,
// null or mistyped required field throws DecodeError.
class BotFields {
public:
    explicit BotFields(const QJsonObject &object) : m_object(object) {}

    QString text(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        // The type is checked first because toString() gives an empty string for other types,
        // which would pass for a real empty text.
        if (!value.isString()) {
            JsonReader::fail(QString::fromLatin1(key), "is not a string");
        }
        return value.toString();
    }
    qint64 number(const char *key) const
    {
        // integralNumber gives none for a value it cannot take, whereas QJsonValue::toInteger()
        // would turn a wrong type or a fraction into 0 unnoticed.
        const std::optional<qint64> value = integralNumber(m_object.value(QLatin1String(key)));
        if (!value) {
            JsonReader::fail(QString::fromLatin1(key), "is not a whole number");
        }
        return *value;
    }
    bool flag(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isBool()) {
            JsonReader::fail(QString::fromLatin1(key), "is not a Boolean");
        }
        return value.toBool();
    }
    QStringList texts(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isArray()) {
            JsonReader::fail(QString::fromLatin1(key), "is not a list");
        }
        QStringList list;
        for (const QJsonValue &element : value.toArray()) {
            // One element of another type fails the whole list, so ["a", 1] gives no partial
            // result; an empty array gives an empty list.
            if (!element.isString()) {
                JsonReader::fail(QString::fromLatin1(key), "is not a list of strings");
            }
            list.append(element.toString());
        }
        return list;
    }
    // Lenient: anything but a string is none.
    std::optional<QString> maybeText(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    }
    // Lenient: anything but a Boolean is false.
    bool maybeFlag(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        return value.isBool() && value.toBool();
    }
    // Strict optional: absent or null is none, another type throws.
    std::optional<QString> optionalText(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        // An absent key reads as undefined and not as null, so both are tested.
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        return text(key);
    }
    QJsonObject object(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isObject()) {
            JsonReader::fail(QString::fromLatin1(key), "is not an object");
        }
        return value.toObject();
    }
    QJsonArray array(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isArray()) {
            JsonReader::fail(QString::fromLatin1(key), "is not a list");
        }
        return value.toArray();
    }
    // A missing key gives an undefined value here, not an error.
    QJsonValue raw(const char *key) const { return m_object.value(QLatin1String(key)); }

private:
    QJsonObject m_object;
};

} // namespace quillary
