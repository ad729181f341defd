#include "item/TranscriptText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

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

// Grapheme boundaries of one text, found once: a long transcript is cut at thousands of
// places, and finding each boundary afresh would analyse the whole text every time.
class TranscriptBoundaries {
public:
    explicit TranscriptBoundaries(const QString &text)
        : m_size(text.size())
        , m_finder(QTextBoundaryFinder::Grapheme, text)
    {
    }

    qsizetype atOrAfter(qsizetype pos)
    {
        if (pos <= 0 || pos >= m_size)
            return std::clamp<qsizetype>(pos, 0, m_size);
        m_finder.setPosition(pos);
        if (m_finder.isAtBoundary())
            return pos;
        const qsizetype after = m_finder.toNextBoundary();
        return after < 0 ? m_size : after;
    }

    // The boundary at or before `pos`, unless that is `floor` or below and a later one exists:
    // every cut then moves on, and none lands inside a surrogate pair or a cluster.
    qsizetype cutAt(qsizetype pos, qsizetype floor)
    {
        if (pos <= 0 || pos >= m_size)
            return std::clamp<qsizetype>(pos, 0, m_size);
        m_finder.setPosition(pos);
        if (m_finder.isAtBoundary())
            return pos;
        const qsizetype before = m_finder.toPreviousBoundary();
        if (before > floor)
            return before;
        return atOrAfter(pos);
    }

private:
    qsizetype m_size;
    QTextBoundaryFinder m_finder;
};

// Where the sentence that starts at `begin` ends, in the pattern's shape (text, marks and
// closers, white space); every character belongs to some sentence, including mark runs that
// follow no text.
qsizetype transcriptSentenceEnd(const QString &text, qsizetype begin, TranscriptBoundaries &boundaries)
{
    const qsizetype n = text.size();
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
    return boundaries.atOrAfter(i);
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

    // Positions into the text throughout: no piece is copied until it is a paragraph.
    TranscriptBoundaries boundaries(text);
    QList<QString> result;
    qsizetype bufferBegin = 0;
    qsizetype bufferEnd = 0;
    auto flush = [&] {
        const QString trimmed = QStringView(text).mid(bufferBegin, bufferEnd - bufferBegin).trimmed().toString();
        if (!trimmed.isEmpty())
            result.append(trimmed);
        bufferBegin = bufferEnd;
    };
    const qsizetype n = text.size();
    for (qsizetype begin = 0; begin < n;) {
        const qsizetype end = transcriptSentenceEnd(text, begin, boundaries);
        qsizetype rest = begin;
        while (end - rest > limit) {
            flush();
            const qsizetype space = text.lastIndexOf(u' ', rest + limit);
            const qsizetype cut = boundaries.cutAt(space > rest ? space : rest + limit, rest);
            result.append(QStringView(text).mid(rest, cut - rest).trimmed().toString());
            rest = cut;
            bufferBegin = bufferEnd = rest;
        }
        if (bufferEnd - bufferBegin + (end - rest) > limit) {
            flush();
            bufferBegin = rest;
        }
        bufferEnd = end;
        begin = end;
    }
    flush();
    return result;
}

QList<QString> transcriptLineRuns(const QString &text)
{
    constexpr qsizetype limit = kTranscriptParagraphLimit;
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace())
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;
    QList<QString> runs;
    while (end - begin > limit) {
        // The last line break that keeps the run within the limit.
        // (An empty run is a blank line of the text.)
        const qsizetype lineBreak = text.lastIndexOf(u'\n', begin + limit);
        if (lineBreak >= begin) {
            runs.append(text.mid(begin, lineBreak - begin));
            begin = lineBreak + 1;
            continue;
        }
        // The first line alone is too long: it is cut inside, and the next run starts on the
        // line after it.
        qsizetype lineEnd = text.indexOf(u'\n', begin);
        if (lineEnd < 0 || lineEnd > end)
            lineEnd = end;
        runs.append(transcriptParagraphs(text.mid(begin, lineEnd - begin)));
        begin = std::min(end, lineEnd + 1);
    }
    if (end > begin || runs.isEmpty())
        runs.append(text.mid(begin, end - begin));
    return runs;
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
