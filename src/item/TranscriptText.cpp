#include "item/TranscriptText.h"

#include "platform/Graphemes.h"

#include <cmath>
#include <limits>

namespace quillary {

namespace {

bool isTranscriptSentenceMark(QChar c)
{
    switch (c.unicode()) {
    case u'.': case u'?': case u'!': case 0x3002: case 0xFF1F: case 0xFF01:
        return true;
    default:
        return false;
    }
}

bool isTranscriptCloser(QChar c)
{
    return c == u'"' || c == u'\'' || c == u')' || c == u']';
}

// Moves `pos` back to the nearest grapheme boundary at or before it (never to `floor` or below
// when a later boundary exists), so no cut lands inside a surrogate pair or a cluster.
qsizetype graphemeBoundaryAtOrBefore(const QString &text, qsizetype pos, qsizetype floor)
{
    const qsizetype before = Graphemes::boundaryAtOrBefore(text, pos);
    if (before == pos || before > floor)
        return before;
    return Graphemes::boundaryAtOrAfter(text, pos);
}

// Sentences in the pattern's shape (text, marks and closers, white space), but every character
// belongs to some sentence, including mark runs that follow no text.
QList<QString> transcriptSentences(const QString &text)
{
    QList<QString> sentences;
    const qsizetype n = text.size();
    qsizetype begin = 0;
    while (begin < n) {
        qsizetype i = begin;
        while (i < n && !isTranscriptSentenceMark(text[i]))
            ++i;
        while (i < n && isTranscriptSentenceMark(text[i]))
            ++i;
        while (i < n && isTranscriptCloser(text[i]))
            ++i;
        while (i < n && text[i].isSpace())
            ++i;
        // A combining mark after the sentence end stays with the character it modifies.
        const qsizetype end = Graphemes::boundaryAtOrAfter(text, i);
        sentences.append(text.mid(begin, end - begin));
        begin = end;
    }
    return sentences;
}

} // namespace

QString transcriptTimestamp(double seconds)
{
    qint64 t = 0;
    if (std::isfinite(seconds) && seconds < 9.2e18 && seconds > -9.2e18)
        t = static_cast<qint64>(seconds);
    const qint64 s = std::max<qint64>(t, 0);
    if (t >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return QString::asprintf("%lld:%02lld", (s % 3600) / 60, s % 60);
}

QString transcriptBlockHeading(const TranscriptBlock &block)
{
    const QString stamp = transcriptTimestamp(block.start);
    return block.speaker ? *block.speaker + QStringLiteral(" · ") + stamp : stamp;
}

const QRegularExpression &transcriptSentencePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("[^.?!\u3002\uFF1F\uFF01]+(?:[.?!\u3002\uFF1F\uFF01]+[\"')\\]]*)?\\s*"));
    return pattern;
}

QList<QString> transcriptParagraphs(const QString &text)
{
    constexpr qsizetype limit = kTranscriptParagraphLimit;
    if (text.size() <= limit)
        return {text};

    QList<QString> result;
    QString buffer;
    auto flush = [&] {
        const QString trimmed = buffer.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed);
        buffer.clear();
    };
    for (QString sentence : transcriptSentences(text)) {
        while (sentence.size() > limit) {
            flush();
            const qsizetype space = sentence.lastIndexOf(u' ', limit);
            qsizetype cut = space > 0 ? space : limit;
            cut = graphemeBoundaryAtOrBefore(sentence, cut, 0);
            result.append(sentence.left(cut).trimmed());
            sentence = sentence.mid(cut);
        }
        if (buffer.size() + sentence.size() > limit)
            flush();
        buffer += sentence;
    }
    flush();
    return result;
}

QString transcriptPlainText(const QString &transcript, const std::optional<QList<TranscriptBlock>> &blocks)
{
    if (!blocks || blocks->isEmpty())
        return transcript;
    bool anySpeaker = false;
    for (const TranscriptBlock &block : *blocks)
        anySpeaker = anySpeaker || block.speaker.has_value();
    if (!anySpeaker)
        return transcript;

    struct Turn {
        QString name;
        double start;
        QString text;
    };
    QList<Turn> turns;
    for (const TranscriptBlock &block : *blocks) {
        const QString name = block.speaker.value_or(QStringLiteral("Unknown speaker"));
        if (!turns.isEmpty() && turns.last().name == name)
            turns.last().text += u' ' + block.text;
        else
            turns.append(Turn{name, block.start, block.text});
    }
    QStringList lines;
    for (const Turn &turn : turns) {
        const QString stamp = transcriptTimestamp(turn.start);
        const QList<QString> paragraphs = transcriptParagraphs(turn.text);
        for (qsizetype i = 0; i < paragraphs.size(); ++i) {
            const QString mark = i == 0 ? stamp : stamp + QStringLiteral(", continued");
            lines.append(turn.name + QStringLiteral(" (") + mark + QStringLiteral("): ") + paragraphs[i]);
        }
    }
    return lines.join(QStringLiteral("\n\n"));
}

QString transcriptCopyText(const QString &transcript, const std::optional<QList<TranscriptBlock>> &blocks)
{
    if (!blocks || blocks->isEmpty())
        return transcript;
    QStringList entries;
    for (const TranscriptBlock &block : *blocks)
        entries.append(transcriptBlockHeading(block) + QStringLiteral("\n\n") + block.text);
    return entries.join(QStringLiteral("\n\n"));
}

} // namespace quillary
