#include "editor/EditorLinks.h"

#include "editor/EditorTextStorage.h"
#include "markdown/MarkdownDocument.h"

namespace quillary {

namespace {

// The text trimmed and given a scheme; empty when nothing is left.
QString preparedLinkText(const QString &text)
{
    QString trimmed = text;
    auto isTrimmed = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    while (!trimmed.isEmpty() && isTrimmed(trimmed.front())) {
        trimmed.remove(0, 1);
    }
    while (!trimmed.isEmpty() && isTrimmed(trimmed.back())) {
        trimmed.chop(1);
    }
    if (!trimmed.isEmpty() && !trimmed.contains(QStringLiteral("://"))
        && !trimmed.toLower().startsWith(QStringLiteral("mailto:"))) {
        trimmed.prepend(QStringLiteral("https://"));
    }
    // What a note's link target cannot carry, or an address may not hold as it is (a space,
    // "|", "\\", "<tag>"), goes percent-encoded, as the note writer writes it: such an address
    // is made a link and opens, and so does one stored before it was written so.
    return MarkdownDocument::writeLinkTarget(trimmed);
}

// The web address a prepared text names: http or https with a host; none otherwise.
std::optional<QUrl> webLinkURL(const QString &prepared)
{
    if (prepared.isEmpty()) {
        return std::nullopt;
    }
    QUrl url(prepared, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if ((scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

} // namespace

std::optional<QUrl> normalizedLinkURL(const QString &text)
{
    return webLinkURL(preparedLinkText(text));
}

std::optional<QString> normalizedLinkText(const QString &text)
{
    QString prepared = preparedLinkText(text);
    if (!webLinkURL(prepared)) {
        return std::nullopt;
    }
    return prepared;
}

bool openLinkAt(const EditorTextStorage &storage, qsizetype index, const std::function<void(const QUrl &)> &open)
{
    if (index < 0 || index >= storage.length()) {
        return false;
    }
    const std::optional<QString> link = storage.attributesAt(index).linkURL;
    const std::optional<QUrl> url = link ? normalizedLinkURL(*link) : std::nullopt;
    if (!url) {
        return false;
    }
    if (open) {
        open(*url);
    }
    return true;
}

} // namespace quillary
