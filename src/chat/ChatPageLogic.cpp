#include "ChatPageLogic.h"

#include "endpoints/LocalFirst.h"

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

bool AnswerRevision::take(const QString &content)
{
    if (m_revision > 0 && content == m_content)
        return false;
    m_content = content;
    ++m_revision;
    return true;
}

} // namespace quillary::chatpage
