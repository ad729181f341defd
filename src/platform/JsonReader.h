#pragma once

#include "QuillaryError.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>

namespace quillary {

// The service decoder's key rule: "user_item_id" reads as "userItemId"; a key without inner
// underscores is left as it is (so camel-case keys match too); leading and trailing
// underscores are kept.
QString convertFromSnakeCase(const QString &key);

// Parses bytes as a JSON object / array; throws DecodeError for anything else.
QJsonObject parseJsonObject(const QByteArray &bytes);
QJsonArray parseJsonArray(const QByteArray &bytes);
// The object when the bytes are one, none otherwise (error bodies, lenient reads).
std::optional<QJsonObject> jsonObjectIfAny(const QByteArray &bytes);

// A whole number that fits a signed 64-bit integer; none for fractions, strings and others.
std::optional<qint64> integralNumber(const QJsonValue &value);

// Reads one JSON object field by field with the key rule above. Field names are given in
// camel case, as the records spell them.
//  - require*: a missing key, null or a value of another type throws DecodeError, which
//    fails the whole record.
//  - opt*: a missing key or null gives none; a value of another type throws.
//  - lenient*: anything but a well-typed value gives none.
class JsonReader {
public:
    explicit JsonReader(const QJsonObject &object);
    ~JsonReader();

    bool has(const QString &field) const;
    QJsonValue value(const QString &field) const;

    QString requireString(const QString &field) const;
    qint64 requireInt(const QString &field) const;
    double requireDouble(const QString &field) const;
    bool requireBool(const QString &field) const;
    QJsonObject requireObject(const QString &field) const;
    QJsonArray requireArray(const QString &field) const;
    QDateTime requireDate(const QString &field) const;

    std::optional<QString> optString(const QString &field) const;
    std::optional<qint64> optInt(const QString &field) const;
    std::optional<double> optDouble(const QString &field) const;
    std::optional<bool> optBool(const QString &field) const;
    std::optional<QJsonObject> optObject(const QString &field) const;
    std::optional<QJsonArray> optArray(const QString &field) const;
    std::optional<QDateTime> optDate(const QString &field) const;

    std::optional<QString> lenientString(const QString &field) const;
    std::optional<qint64> lenientInt(const QString &field) const;
    std::optional<double> lenientDouble(const QString &field) const;
    std::optional<bool> lenientBool(const QString &field) const;

    [[noreturn]] static void fail(const QString &field, const char *problem);

    // Where each field sits in objects with one sequence of wire keys.
    struct Layout;

private:
    // Where the value of a field sits in the object, if the object has the field.
    std::optional<QJsonValueConstRef> lookup(const QString &field) const;

    QJsonObject m_object;
    std::shared_ptr<const Layout> m_layout;
};

} // namespace quillary
