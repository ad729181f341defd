/*
 * Sorts typed, pasted or dropped content into links, a note, files or nothing. Local files win
 * over text in a drop; everything else takes the text path.
 */
#include "QuickCaptureInput.h"

#include "markdown/ExtractURLs.h"

#include <QRegularExpression>

namespace quillary {

QuickCaptureInput QuickCaptureInput::fromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList pieces = trimmed.split(separators, Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        // One piece without a URL settles it: a link followed by the word "later" becomes a note
        // holding the whole trimmed text.
        if (extractURLs(piece).isEmpty()) {
            return ofNote(trimmed);
        }
    }
    QStringList links = extractURLs(trimmed);
    if (links.isEmpty()) {
        return ofNote(trimmed);
    }
    return ofLinks(std::move(links));
}

QuickCaptureInput QuickCaptureInput::fromDrop(const QList<QUrl> &urls, const std::optional<QString> &text)
{
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        // Web URLs are skipped here, so such a drop counts only through its text.
        if (url.isLocalFile()) {
            files.append(url);
        }
    }
    if (!files.isEmpty()) {
        return ofFiles(std::move(files));
    }
    return fromText(text.value_or(QString()));
}

} // namespace quillary
