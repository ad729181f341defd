/*
 * Checks how a transcript becomes text: time labels, the plain form that joins turns by speaker,
 * the copy form that keeps blocks apart, and the splitting of long turns into paragraphs. The
 * tests on fixed blocks mostly compare the whole result, so a changed separator or label fails
 * here. The last test builds random text from a fixed seed and checks properties of the paragraphs
 * instead.
 */
#include "item/TranscriptText.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

namespace quillary {
namespace {

TranscriptBlock block(std::optional<QString> speaker, double start, QString text)
{
    return TranscriptBlock{std::move(speaker), start, std::move(text)};
}

TEST(TranscriptTimestamp, Table)
{
    // Fractions are cut off, not rounded: 65.9 gives 1:05 and 3599.9 stays below the hour. C++
    // leaves the cast of NaN or 1e300 to an integer undefined, so such values need their own way
    // to 0:00.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {{65.9, "1:05"}, {3725, "1:02:05"}, {-4, "0:00"}, {3599.9, "59:59"}, {3600, "1:00:00"},
                 {std::numeric_limits<double>::quiet_NaN(), "0:00"}, {1e300, "0:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(transcriptTimestamp(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(TranscriptPlainText, MergesTurnsOfTheSameSpeaker)
{
    // The joined turn keeps only the start of its first block, so the 4 of the second block does
    // not appear.
    const QList<TranscriptBlock> blocks{block(QStringLiteral("Ana"), 0, QStringLiteral("Hello.")),
                                        block(QStringLiteral("Ana"), 4, QStringLiteral("Again.")),
                                        block(std::nullopt, 9, QStringLiteral("Who?"))};
    EXPECT_EQ(transcriptPlainText(QStringLiteral("plain"), blocks),
              QStringLiteral("Ana (0:00): Hello. Again.\n\nUnknown speaker (0:09): Who?"));
    // The copy form does not join: Ana's second block gets its own heading at 0:04, and a block
    // without a speaker is headed by its time alone.
    EXPECT_EQ(transcriptCopyText(QStringLiteral("plain"), blocks),
              QStringLiteral("Ana · 0:00\n\nHello.\n\nAna · 0:04\n\nAgain.\n\n0:09\n\nWho?"));
}

TEST(TranscriptPlainText, UnknownSpeakersMergeWithTheLiteralName)
{
    // Turns are joined by the label that is printed, so a missing speaker and a speaker really
    // called that fall together.
    const QList<TranscriptBlock> blocks{block(std::nullopt, 0, QStringLiteral("a")),
                                        block(QStringLiteral("Unknown speaker"), 2, QStringLiteral("b")),
                                        block(QStringLiteral("Bo"), 5, QStringLiteral("c"))};
    EXPECT_EQ(transcriptPlainText(QString(), blocks),
              QStringLiteral("Unknown speaker (0:00): a b\n\nBo (0:05): c"));
}

TEST(TranscriptPlainText, WithoutSpeakersFallsBackToThePlainTranscript)
{
    const QList<TranscriptBlock> blocks{block(std::nullopt, 0, QStringLiteral("a")), block(std::nullopt, 3, QStringLiteral("b"))};
    EXPECT_EQ(transcriptPlainText(QStringLiteral("plain"), blocks), QStringLiteral("plain"));
    EXPECT_EQ(transcriptPlainText(QStringLiteral("plain"), std::nullopt), QStringLiteral("plain"));
    // Unlike the plain form, the copy form uses the blocks even when none has a speaker.
    EXPECT_EQ(transcriptCopyText(QStringLiteral("plain"), blocks), QStringLiteral("0:00\n\na\n\n0:03\n\nb"));
}

TEST(TranscriptPlainText, LongTurnsContinue)
{
    const QString exact(1800, u'a');
    EXPECT_EQ(transcriptParagraphs(exact), QList<QString>{exact});
    // Trimming the last space still leaves 1804 units, over the limit of 1800, so a second
    // paragraph is needed.
    const QString words = QString(QStringLiteral("word ")).repeated(361); // 1805 units
    const QList<TranscriptBlock> blocks{block(QStringLiteral("Ana"), 0, words)};
    const QStringList lines = transcriptPlainText(QString(), blocks).split(QStringLiteral("\n\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Ana (0:00): word")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Ana (0:00, continued): word")));
}

TEST(TranscriptParagraphs, HardCutsASentenceWithoutSpaces)
{
    const QList<QString> parts = transcriptParagraphs(QString(5000, u'x'));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].size(), 1800);
    EXPECT_EQ(parts[1].size(), 1800);
    EXPECT_EQ(parts[2].size(), 1400);
}

TEST(TranscriptParagraphs, KeepsMarksThatFollowNoText)
{
    // The text has 3 + 120 * 17 = 2043 units, enough to be split; the leading marks belong to no
    // earlier sentence and must not get lost.
    const QString text = QStringLiteral("...") + QString(QStringLiteral("Some words here. ")).repeated(120);
    const QList<QString> parts = transcriptParagraphs(text);
    ASSERT_FALSE(parts.isEmpty());
    EXPECT_TRUE(parts.first().startsWith(QStringLiteral("...")));
}

// Cuts may drop white space, so both sides are compared without it.
QString withoutSpace(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

// Generated text of words, sentence marks, emoji (surrogate pairs), combining marks and
// long unbroken runs: the paragraphs keep every visible character in order, stay within the
// limit and begin and end on grapheme boundaries of the input.
TEST(TranscriptParagraphs, LosslessAndCutsOnGraphemeBoundaries)
{
    const QList<QString> pieces{QStringLiteral("word"), QStringLiteral(" "), QStringLiteral(". "), QStringLiteral("..."),
                                QStringLiteral("!?\" "), QStringLiteral("\U0001F600"), QStringLiteral("e\u0301"),
                                QStringLiteral("\u3002"), QStringLiteral("\n"), QStringLiteral("\U0001F469\u200D\U0001F4BB"),
                                QString(300, u'z'), QStringLiteral("\U0001F1EB\U0001F1F7")};
    // The fixed seed repeats the same texts on each run, so a round number is enough to find a
    // failing one.
    QRandomGenerator random(1234);
    for (int round = 0; round < 60; ++round) {
        QString text;
        // Targets run from 1700 to 7699 units, so texts both near the limit and several paragraphs
        // long can occur.
        const int target = 1700 + int(random.bounded(6000));
        while (text.size() < target)
            text += pieces[int(random.bounded(int(pieces.size())))];
        const QList<QString> parts = transcriptParagraphs(text);
        ASSERT_EQ(withoutSpace(parts.join(QString())), withoutSpace(text)) << "round " << round;

        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype from = 0;
        for (const QString &part : parts) {
            EXPECT_LE(part.size(), kTranscriptParagraphLimit);
            if (part.isEmpty())
                continue;
            // Searching on from the end of the previous part keeps the order and stops a repeated
            // phrase from matching an earlier place.
            const qsizetype at = text.indexOf(part, from);
            ASSERT_GE(at, 0) << "round " << round;
            finder.setPosition(at);
            EXPECT_TRUE(finder.isAtBoundary()) << "round " << round << " start " << at;
            finder.setPosition(at + part.size());
            EXPECT_TRUE(at + part.size() == text.size() || finder.isAtBoundary()) << "round " << round;
            from = at + part.size();
        }
    }
}

} // namespace
} // namespace quillary
