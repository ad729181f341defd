#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillary {

// One event of following an item's summary while the service writes it.
struct TransformEvent {
    enum class Kind {
        delta,      // text: the next piece of the summary
        started,
        done,
        exists,     // the summary was already written; nothing streams
        notStarted, // the service has not begun it
    };

    Kind kind = Kind::delta;
    QString text;

    static TransformEvent delta(QString text) { return {Kind::delta, std::move(text)}; }
    static TransformEvent started() { return {Kind::started, {}}; }
    static TransformEvent done() { return {Kind::done, {}}; }
    static TransformEvent exists() { return {Kind::exists, {}}; }
    static TransformEvent notStarted() { return {Kind::notStarted, {}}; }

    bool operator==(const TransformEvent &) const = default;
};

// What one "data: " line of the follow stream carries.
struct TransformFrame {
    QString kind;
    std::optional<QString> text;

    // None for a line that is no "data: " line or whose payload does not decode.
    static std::optional<TransformFrame> fromLine(QByteArrayView line);
    // "start", "delta" with a text, "done"; none for anything else.
    std::optional<TransformEvent> event() const;
};

} // namespace quillary
