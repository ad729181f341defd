// The round trip from the editor's side: text a user marks in the editor, written with the
// note writer and read back with the note reader, comes back character by character with its
// marks.

#include "fuzz/EditorMarks.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

using namespace quillary;
using namespace quillary::fuzz;
using MarkdownDocument::Marks;

namespace {

const QString kLink = QStringLiteral("https://x.test/a");

// The kinds of pieces the editor makes side by side.
std::vector<std::pair<const char *, Marks>> pieceKinds()
{
    std::vector<std::pair<const char *, Marks>> kinds;
    const auto add = [&kinds](const char *name, auto change) {
        Marks m;
        change(m);
        kinds.emplace_back(name, m);
    };
    add("plain", [](Marks &) {});
    add("italic", [](Marks &m) { m.italic = true; });
    add("bold", [](Marks &m) { m.bold = true; });
    add("bold italic", [](Marks &m) { m.bold = m.italic = true; });
    add("strike", [](Marks &m) { m.struck = true; });
    add("highlight", [](Marks &m) { m.highlighted = true; });
    add("underline", [](Marks &m) { m.underlined = true; });
    add("code", [](Marks &m) { m.code = true; });
    add("link", [](Marks &m) { m.link = kLink; });
    add("italic link", [](Marks &m) { m.italic = true; m.link = kLink; });
    add("bold link", [](Marks &m) { m.bold = true; m.link = kLink; });
    add("bold italic link", [](Marks &m) { m.bold = m.italic = true; m.link = kLink; });
    add("struck link", [](Marks &m) { m.struck = true; m.link = kLink; });
    add("highlighted link", [](Marks &m) { m.highlighted = true; m.link = kLink; });
    add("link on code", [](Marks &m) { m.code = true; m.link = kLink; });
    add("other link", [](Marks &m) { m.link = QStringLiteral("https://y.test/b"); });
    return kinds;
}

const MDBlockType kLineTypes[] = {MDBlockType::body, MDBlockType::bullet, MDBlockType::todo};

} // namespace

// Every combination of the editor's marks on one word, alone on its line and between words.
TEST(EditorMarksRoundTrip, EveryCombinationOfMarksOnOneWord)
{
    for (int bits = 1; bits < (1 << 7); ++bits) {
        Marks m;
        m.bold = bits & 1;
        m.italic = bits & 2;
        m.struck = bits & 4;
        m.underlined = (bits & 8) && !(bits & 64);
        m.highlighted = bits & 16;
        m.code = bits & 32;
        if (bits & 64) {
            m.link = kLink;
        }
        for (MDBlockType type : kLineTypes) {
            for (const QString &word : {QStringLiteral("word"), QStringLiteral("a*b"), QStringLiteral("x~~y")}) {
                const auto alone = checkEditorLine({{word, m}}, type);
                EXPECT_FALSE(alone) << alone->toStdString();
                const auto between = checkEditorLine({{"see ", {}}, {word, m}, {" here", {}}}, type);
                EXPECT_FALSE(between) << between->toStdString();
            }
        }
    }
}

// Every ordered pair of piece kinds side by side, touching and apart, alone and between words.
TEST(EditorMarksRoundTrip, EveryPairOfPieceKindsSideBySide)
{
    const auto kinds = pieceKinds();
    for (const auto &[firstName, first] : kinds) {
        for (const auto &[secondName, second] : kinds) {
            SCOPED_TRACE(std::string(firstName) + " then " + secondName);
            for (MDBlockType type : kLineTypes) {
                const std::vector<std::vector<EditorPiece>> lines = {
                    {{"one", first}, {"two", second}},
                    {{"a ", {}}, {"one", first}, {"two", second}, {" z", {}}},
                    {{"one", first}, {" ", {}}, {"two", second}},
                    {{"one ", first}, {"two", second}},
                    {{"1*", first}, {"*2", second}},
                };
                for (const auto &line : lines) {
                    const auto fault = checkEditorLine(line, type);
                    EXPECT_FALSE(fault) << fault->toStdString();
                }
            }
        }
    }
}

// Random lines of marked pieces, the characters of the dialect's syntax among their text.
TEST(EditorMarksRoundTrip, RandomMarkedLinesComeBack)
{
    std::mt19937 random(20261217);
    int faults = 0;
    const int count = qEnvironmentVariableIntValue("MARKS_N") > 0 ? qEnvironmentVariableIntValue("MARKS_N") : 20000;
    for (int n = 0; n < count && faults < 10; ++n) {
        const std::vector<EditorPiece> pieces = randomPieces(random);
        const MDBlockType type = randomLineType(random);
        if (const auto fault = checkEditorLine(pieces, type)) {
            ADD_FAILURE() << fault->toStdString();
            ++faults;
        }
    }
}

// One word typed at the end of a note changes only that word of what the editor shows, in every
// note of the corpus and in notes with lines that start with white space, in a paragraph of
// their own or after another line end.
TEST(EditorMarksRoundTrip, OneTypedWordChangesOnlyThatWord)
{
    QStringList notes = {
        "First line\n\n   indented by three spaces\n\n\tand by a tab\n\nend",
        "  leading spaces on the first line",
        "a\r  b after a carriage return\n\nlast",
        "\u00a0\u00a0\u00a0\u00a0  indented once, then two spaces",
        "- item\n\n  plain text after a list, indented two\n\n     \n\n  # not a heading",
        "**bold** then   spaces\n\n*italic*   \n\n  ==marked== text",
    };
    const QDir corpus(QStringLiteral(QUILLARY_MARKDOWN_TEST_DATA "/corpus"));
    for (const QFileInfo &info : corpus.entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(info.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        notes << QString::fromUtf8(file.readAll());
    }
    ASSERT_GT(notes.size(), 20);
    for (const QString &note : notes) {
        const auto fault = checkOneTypedWord(note);
        EXPECT_FALSE(fault) << fault.value_or(QString()).toStdString() << "\nin: " << note.toStdString();
    }
}
