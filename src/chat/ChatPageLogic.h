#pragma once

#include "api/ChatSource.h"
#include "api/ChatWebSource.h"
#include "api/Folder.h"
#include "app/ui/Glyph.h"

#include <QList>
#include <QSet>

#include <QString>
#include <QRect>
#include <QUrl>

#include <optional>

namespace quillary {

// The small decisions of the chat page, kept out of the widgets so they are the same wherever
// they are triggered and can be checked without a window.
namespace chatpage {

// Longest draft that may be sent, in characters as the user sees them (grapheme clusters).
inline constexpr int kMaxDraftLength = 20000;

// Whether the draft is too long to send; the composer's warning shows exactly then.
bool draftTooLong(const QString &draft);
// Send is possible with some text that is not too long, while nothing is sent or attached.
bool canSend(const QString &draft, bool sending, bool attaching);

// The draft while dictating: the text from before dictation, one space where needed, and the
// transcript so far. An empty transcript while not listening leaves the draft alone.
QString mergeDictation(const QString &draft, const QString &base, const QString &transcript, bool listening);

// A cited library source opens its item unless it is a file attached to the chat.
bool opensLibraryItem(const ChatSource &source);

// Web source cards open only web pages: an address from search results may be anything, and
// a file path, a launcher or one of our own links must not run from a click on a card.
bool isOpenableWebUrl(const QUrl &url);

// Web source cards: the cited sources first (positions from 0, beyond the list ignored), then
// the rest, each group in the answer's order.
QList<ChatWebSource> orderedWebSources(const QList<ChatWebSource> &sources, const QSet<qint64> &cited);
// At most eight cards until the user asks for all.
inline constexpr int kWebCardsFolded = 8;
QList<ChatWebSource> shownWebSources(const QList<ChatWebSource> &ordered, bool showAll);
int unsavedWebSources(const QList<ChatWebSource> &sources);
// The card's glyph by the source's kind as shown: play, headphones, file or globe.
Glyph webSourceGlyph(const QString &displayKind);
// The card's second line: where it is from (the domain, else the address's host without "www."),
// then " · " and the description when there is one.
QString webSourceMetaLine(const ChatWebSource &source);

// Where a save sheet puts things: the library root, an existing folder, or a new folder.
struct SaveDestination {
    enum class Kind { library, folder, newFolder };
    Kind kind = Kind::library;
    Folder folder;

    // The row of this folder is marked: by id, so that a folder whose count changed since the
    // scope was taken (after a save into it) is still the one shown as chosen.
    [[nodiscard]] bool marks(const Folder &row) const { return kind == Kind::folder && folder.id == row.id; }
};

// What a save is given: the existing folder's id, the name of a folder to make, and the name
// the saved thing is shown under.
struct ResolvedDestination {
    std::optional<QString> folderId;
    std::optional<QString> newFolderName;
    std::optional<QString> displayName;
    bool operator==(const ResolvedDestination &) const = default;
};

// Spaces and tabs off both ends; line breaks stay.
QString trimSpacesAndTabs(const QString &text);
ResolvedDestination resolveDestination(const SaveDestination &destination, const QString &newFolderName);
// A new folder needs a name that is not blank.
bool canSaveTo(const SaveDestination &destination, const QString &newFolderName, bool saving);

// Where the ask-scope panel goes beside the scope button (both in page coordinates): below
// it when the room allows, else on the roomier side; never taller than the room nor than
// `desired`, never shorter than 1; kept 8 from the left edge and 288 before the right edge.
struct ScopePanelPlacement {
    QRect rect;
    bool below = true;
    bool operator==(const ScopePanelPlacement &) const = default;
};
ScopePanelPlacement placeScopePanel(const QRect &button, const QSize &page, double desired);

// A long answer streams into a growing tail: once the text after `from` holds a blank line
// outside any code fence at least `minChunk` characters on, everything up to that line is
// complete and never changes. Returns the end of that part (just after the blank line), or
// `from` when there is none yet. `from` must lie outside a fence.
qsizetype stableChunkEnd(const QString &content, qsizetype from, qsizetype minChunk);

// The answer text's reload counter: raised on every change of the text, so that a text
// replaced by another of the same length (a refusal over a partial answer) is shown too.
class AnswerRevision {
public:
    // Takes the turn's current text; true when it differs from the last one taken.
    bool take(const QString &content);
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] const QString &content() const { return m_content; }

private:
    QString m_content;
    int m_revision = 0;
};

} // namespace chatpage
} // namespace quillary
