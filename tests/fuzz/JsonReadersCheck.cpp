// The fast JSON readers against Qt's parser on the same bytes: parseJsonObject (its long-string
// pass as well as the plain parse), takeJsonStringField and jsonStringFieldHead must read what
// QJsonDocument reads, and may only decline (none) where they leave the text to it.
//
// The long-string pass starts at 32 KiB, beyond what a fuzzer grows an input to, so each "~" of
// an input (up to four) is also read as a run of 32 KiB of "x": a "~" inside an escaped string
// makes that string long.

#include "FuzzChecks.h"

#include "platform/JsonReader.h"
#include "platform/JsonStringHead.h"
#include "platform/QuillaryError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <utility>

namespace quillary::fuzz {

namespace {

constexpr qsizetype kLongRun = 32 * 1024;
constexpr int kMaxLongRuns = 4;

std::optional<QJsonObject> qtObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

QByteArray withLongRuns(const QByteArray &bytes)
{
    QByteArray out;
    int runs = 0;
    for (const char c : bytes) {
        if (c == '~' && runs < kMaxLongRuns) {
            out.append(QByteArray(kLongRun, 'x'));
            ++runs;
        } else {
            out.append(c);
        }
    }
    return out;
}

// The wire key of Qt's object that reads as the field by the record key rule, and its value, when
// exactly one does. Read in order, as the record reader reads them (a key Qt lists otherwise than
// it looks it up still gives its value).
std::optional<std::pair<QString, QJsonValue>> fieldOf(const QJsonObject &object, const QString &field)
{
    std::optional<std::pair<QString, QJsonValue>> found;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (convertFromSnakeCase(it.key()) == field) {
            if (found) {
                return std::nullopt;
            }
            found = std::make_pair(it.key(), it.value());
        }
    }
    return found;
}

std::optional<QString> checkParse(const QByteArray &bytes, const std::optional<QJsonObject> &expected)
{
    try {
        const QJsonObject read = parseJsonObject(bytes);
        if (!expected) {
            return QStringLiteral("parseJsonObject read a text Qt refuses: ") + printable(bytes.left(200));
        }
        if (read != *expected) {
            return QStringLiteral("parseJsonObject read otherwise than Qt: ") + printable(bytes.left(200));
        }
    } catch (const DecodeError &) {
        if (expected) {
            return QStringLiteral("parseJsonObject refused a text Qt reads: ") + printable(bytes.left(200));
        }
    }
    return std::nullopt;
}

std::optional<QString> checkTake(const QByteArray &bytes, const std::optional<QJsonObject> &expected, const QString &field)
{
    const std::optional<JsonTakenString> taken = takeJsonStringField(bytes, field);
    if (!taken) {
        return std::nullopt;
    }
    const std::optional<QJsonObject> rest = qtObject(taken->rest);
    if (rest.has_value() != expected.has_value()) {
        return QStringLiteral("takeJsonStringField left a rest Qt judges otherwise than the whole: ") + printable(bytes.left(200));
    }
    if (!expected) {
        return std::nullopt;
    }
    const auto found = fieldOf(*expected, field);
    if (!found || !found->second.isString()) {
        return QStringLiteral("takeJsonStringField took a field Qt does not read as one string: ") + printable(bytes.left(200));
    }
    if (taken->value != found->second.toString()) {
        return QStringLiteral("takeJsonStringField read another string than Qt: ") + printable(bytes.left(200));
    }
    QJsonObject emptied = *expected;
    emptied.insert(found->first, QString());
    if (*rest != emptied) {
        return QStringLiteral("takeJsonStringField's rest is not the object without the string: ") + printable(bytes.left(200));
    }
    return std::nullopt;
}

std::optional<QString> checkHead(const QByteArray &bytes, const std::optional<QJsonObject> &expected, const QString &field)
{
    for (const qsizetype chars : {qsizetype(1), qsizetype(3), qsizetype(17), qsizetype(1000), qsizetype(40000)}) {
        const std::optional<QString> head = jsonStringFieldHead(bytes, field, chars);
        if (!head || !expected) {
            continue; // past the start nothing is judged: a text Qt refuses may still give its start
        }
        const auto found = fieldOf(*expected, field);
        if (!found || !found->second.isString()) {
            return QStringLiteral("jsonStringFieldHead read a field Qt does not read as one string: ") + printable(bytes.left(200));
        }
        if (*head != found->second.toString().left(chars)) {
            return QStringLiteral("jsonStringFieldHead read another start than Qt (%1 characters): ").arg(chars)
                   + printable(bytes.left(200));
        }
    }
    return std::nullopt;
}

std::optional<QString> checkAllReaders(const QByteArray &bytes)
{
    const std::optional<QJsonObject> expected = qtObject(bytes);
    if (auto fault = checkParse(bytes, expected)) {
        return fault;
    }
    // "t" as sent, and "aB", which "a_b" reads as.
    for (const QString &field : {QStringLiteral("t"), QStringLiteral("aB")}) {
        if (auto fault = checkTake(bytes, expected, field)) {
            return fault;
        }
        if (auto fault = checkHead(bytes, expected, field)) {
            return fault;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> checkJsonReaders(const QByteArray &bytes)
{
    if (auto fault = checkAllReaders(bytes)) {
        return fault;
    }
    if (bytes.contains('~')) {
        return checkAllReaders(withLongRuns(bytes));
    }
    return std::nullopt;
}

} // namespace quillary::fuzz
