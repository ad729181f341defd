/*
 * Decides what the chat page may send, open, show and save, from plain values and without touching
 * a widget. Web sources are first ordered, cited ones ahead, and then cut to the folded count;
 * cutting first could hide a cited card. A save checks the new folder's name with the same
 * trimming that resolveDestination applies, so a name that passes the check is not empty in the
 * result. AnswerRevision alone keeps state between calls: the last text taken and a counter.
 */
#include "ChatPageLogic.h"

#include "endpoints/LocalFirst.h"

#include <algorithm>

namespace quillary::chatpage {

bool draftTooLong(const QString &draft)
{
    // Cheap bound first: fewer UTF-16 units than the limit can never be too many graphemes.
    return draft.size() > kMaxDraftLength && endpoints::graphemeCount(draft) > kMaxDraftLength;
}

bool canSend(const QString &draft, bool sending, bool attaching)
{
    return !draft.trimmed().isEmpty() && !sending && !draftTooLong(draft) && !attaching;
}

QString mergeDictation(const QString &draft, const QString &base, const QString &transcript, bool listening)
{
    if (!listening && transcript.isEmpty())
        return draft;
    // Built from the base and not from the draft, so each longer transcript replaces the one
    // before it instead of piling up. "Buy" and "milk" give "Buy milk"; a base ending in a space
    // or line break gets no extra space.
    QString merged = base;
    if (!transcript.isEmpty()) {
        if (!base.isEmpty() && !base.endsWith(QLatin1Char(' ')) && !base.endsWith(QLatin1Char('\n')))
            merged += QLatin1Char(' ');
        merged += transcript;
    }
    return merged;
}

bool opensLibraryItem(const ChatSource &source)
{
    if (source.kind == QStringLiteral("attachment"))
        return false;
    return !source.userItemId.startsWith(QStringLiteral("attachment:"));
}

bool isOpenableWebUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
}

QList<ChatWebSource> orderedWebSources(const QList<ChatWebSource> &sources, const QSet<qint64> &cited)
{
    QList<ChatWebSource> ordered;
    // The cited positions index `sources` as given, so pass the answer's own order, not a list
    // already reordered. A, B, C with position 2 cited becomes C, A, B.
    ordered.reserve(sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i)
        if (cited.contains(i))
            ordered.append(sources[i]);
    for (qsizetype i = 0; i < sources.size(); ++i)
        if (!cited.contains(i))
            ordered.append(sources[i]);
    return ordered;
}

QList<ChatWebSource> shownWebSources(const QList<ChatWebSource> &ordered, bool showAll)
{
    if (showAll || ordered.size() <= kWebCardsFolded)
        return ordered;
    return ordered.first(kWebCardsFolded);
}

int unsavedWebSources(const QList<ChatWebSource> &sources)
{
    return static_cast<int>(std::count_if(sources.begin(), sources.end(),
                                          [](const ChatWebSource &source) { return !source.savedItemId.has_value(); }));
}

Glyph webSourceGlyph(const QString &displayKind)
{
    if (displayKind == QStringLiteral("video"))
        return Glyph::play;
    if (displayKind == QStringLiteral("podcast"))
        return Glyph::headphones;
    if (displayKind == QStringLiteral("pdf"))
        return Glyph::fileText;
    return Glyph::globe;
}

QString webSourceMetaLine(const ChatWebSource &source)
{
    QString from;
    if (source.domain && !source.domain->isEmpty()) {
        from = *source.domain;
    } else {
        const QUrl url(source.url);
        from = url.isValid() && !url.host().isEmpty() ? url.host().remove(QStringLiteral("www.")) : source.url;
    }
    if (source.description && !source.description->isEmpty())
        return from + QStringLiteral(" · ") + *source.description;
    return from;
}

QString trimSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

ResolvedDestination resolveDestination(const SaveDestination &destination, const QString &newFolderName)
{
    switch (destination.kind) {
    case SaveDestination::Kind::library:
        return {};
    case SaveDestination::Kind::folder:
        return {destination.folder.id, std::nullopt, destination.folder.name};
    case SaveDestination::Kind::newFolder: {
        const QString name = trimSpacesAndTabs(newFolderName);
        return {std::nullopt, name, name};
    }
    }
    return {};
}

bool canSaveTo(const SaveDestination &destination, const QString &newFolderName, bool saving)
{
    if (saving)
        return false;
    return destination.kind != SaveDestination::Kind::newFolder || !trimSpacesAndTabs(newFolderName).isEmpty();
}

ScopePanelPlacement placeScopePanel(const QRect &button, const QSize &page, double desired)
{
    // The 16 is the 8 gap to the button plus 8 left free at the page edge. With a page 800 high, a
    // button at y 700 that is 32 high and 200 desired, below is 52 and above is 684: the panel
    // goes above, 200 high, at y 492.
    const double below = page.height() - (button.y() + button.height()) - 16;
    const double above = button.y() - 16;
    bool goBelow = false;
    // A panel of up to 140 goes below only if it fits there whole or above is no roomier; a taller
    // one settles for 140 below and is cut to the space.
    if (desired <= 140)
        goBelow = desired <= below || above <= below;
    else
        goBelow = below >= 140 || above <= below;
    const double space = goBelow ? below : above;
    const int height = static_cast<int>(std::max(1.0, std::min(space, desired)));
    // The left margin wins on a page too narrow for both limits: under 296 wide, x stays 8.
    const int x = std::max(8, std::min(button.x(), page.width() - 288));
    const int y = goBelow ? button.y() + button.height() + 8 : std::max(8, button.y() - height - 8);
    return {QRect(x, y, 280, height), goBelow};
}

qsizetype stableChunkEnd(const QString &content, qsizetype from, qsizetype minChunk)
{
    // Starts as false whatever precedes `from`, hence the rule that `from` lies outside a fence. A
    // blank line that comes too early is passed over, not remembered: "Hello\n\nWorld" from 0
    // returns 7 with a minChunk of 5, but 0 with a minChunk of 8.
    bool inFence = false;
    qsizetype lineStart = from;
    while (lineStart < content.size()) {
        const qsizetype newline = content.indexOf(QLatin1Char('\n'), lineStart);
        if (newline < 0)
            break; // the last line may still grow
        const QStringView line = QStringView(content).mid(lineStart, newline - lineStart).trimmed();
        if (line.startsWith(QStringLiteral("```")) || line.startsWith(QStringLiteral("~~~")))
            inFence = !inFence;
        else if (line.isEmpty() && !inFence && newline + 1 - from >= minChunk)
            return newline + 1;
        lineStart = newline + 1;
    }
    return from;
}

bool AnswerRevision::take(const QString &content)
{
    // The stored text starts out empty, so without the revision test a first text that is empty
    // would count as unchanged.
    if (m_revision > 0 && content == m_content)
        return false;
    m_content = content;
    ++m_revision;
    return true;
}

} // namespace quillary::chatpage
