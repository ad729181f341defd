#pragma once

#include "api/ChatSource.h"

#include <QString>
#include <QUrl>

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
