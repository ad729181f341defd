#pragma once

#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"

#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>

namespace quillary {

// Reads one value of T where an unexpected shape must not fail the enclosing record: a value
// that does not decode leaves the wrapper empty instead of throwing.
//
// `decode` turns a QJsonValue into a T and throws DecodeError when it cannot.
template <typename T>
struct Lenient {
    std::optional<T> value;

    template <typename Decode>
    static Lenient decode(const QJsonValue &json, Decode &&fn)
    {
        try {
            return Lenient{std::forward<Decode>(fn)(json)};
        } catch (const DecodeError &) {
            return Lenient{};
        }
    }

    // The field as a record reads it "if present": a missing key or null gives no wrapper
    // at all; content that does not decode gives a wrapper without a value.
    template <typename Decode>
    static std::optional<Lenient> decodeIfPresent(const JsonReader &reader, const QString &field, Decode &&fn)
    {
        const QJsonValue json = reader.value(field);
        if (json.isUndefined() || json.isNull()) {
            return std::nullopt;
        }
        return Lenient::decode(json, std::forward<Decode>(fn));
    }

    bool operator==(const Lenient &) const = default;
};

} // namespace quillary
