#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quillary {

// What one quick capture is: links, a note, files, or nothing.
struct QuickCaptureInput {
    enum class Kind { links, note, files, empty };

    Kind kind = Kind::empty;
    QStringList links;
    QString note;
    QList<QUrl> files;

    static QuickCaptureInput ofLinks(QStringList links) { return {Kind::links, std::move(links), {}, {}}; }
    static QuickCaptureInput ofNote(QString text) { return {Kind::note, {}, std::move(text), {}}; }
    static QuickCaptureInput ofFiles(QList<QUrl> files) { return {Kind::files, {}, {}, std::move(files)}; }

    // Links only when every word of the text is a link; one word of commentary makes a note.
    static QuickCaptureInput fromText(const QString &text);
    // The file URLs when there is one; otherwise the text's classification.
    static QuickCaptureInput fromDrop(const QList<QUrl> &urls, const std::optional<QString> &text);

    bool operator==(const QuickCaptureInput &) const = default;
};

} // namespace quillary
