/*
 * Checks how a block command is planned for a selection: which lines change, to which type and
 * indent, and how list numbering and the caret follow. The helpers convert Markdown, ask
 * blockCommandSteps for the plan and reduce its steps to StepView, so expectations stay short.
 * Offsets count characters of the converted text, where a list marker is a two-character prefix,
 * not characters of the Markdown source.
 */
#include "markdown/MarkdownDocument.h"
#include "support/TestSupport.h"

using namespace quillary;
using namespace quillary::MarkdownDocument;

namespace {

// Leaves out the two leading numbers of a BlockCommandStep, which these tests do not compare.
// EXPECT_EQ on vectors needs the equality operator.
struct StepView {
    int line;
    MDBlockType target;
    int indent;
    bool operator==(const StepView &) const = default;
};

std::vector<StepView> view(const std::vector<BlockCommandStep> &steps)
{
    std::vector<StepView> result;
    for (const auto &s : steps) {
        result.push_back({s.lineIndex, s.target, s.indent});
    }
    return result;
}

// The whole text selected.
std::vector<StepView> onAll(const QString &markdown, MDBlockType target)
{
    const auto text = markdownToAttributed(markdown);
    return view(blockCommandSteps(text, 0, text.length(), target));
}

std::vector<StepView> atCaret(const QString &markdown, qsizetype caret, MDBlockType target)
{
    return view(blockCommandSteps(markdownToAttributed(markdown), caret, 0, target));
}

// GoogleTest finds this by argument lookup when it prints a failed comparison. The type appears as
// the number of its enumerator.
[[maybe_unused]] void PrintTo(const StepView &s, std::ostream *os)
{
    *os << "{line " << s.line << ", type " << int(s.target) << ", indent " << s.indent << "}";
}

} // namespace

TEST(BlockCommandsTest, PlansEachSelectedLine)
{
    using T = MDBlockType;
    EXPECT_EQ(onAll("a\nb\nc", T::bullet), (std::vector<StepView>{{0, T::bullet, 0}, {1, T::bullet, 0}, {2, T::bullet, 0}}));
    EXPECT_EQ(onAll("- a\n- b\n- c", T::bullet), (std::vector<StepView>{{0, T::body, 0}, {1, T::body, 0}, {2, T::body, 0}}));
    EXPECT_EQ(onAll("- [ ] a\n- [x] b", T::todo), (std::vector<StepView>{{0, T::body, 0}, {1, T::body, 0}}));
    EXPECT_EQ(onAll("a\n- [x] b", T::todo), (std::vector<StepView>{{0, T::todo, 0}}));
    EXPECT_EQ(atCaret("# h", 1, T::h1), (std::vector<StepView>{{0, T::body, 0}}));
    EXPECT_EQ(atCaret("![a](b.png)", 0, T::h1), std::vector<StepView>{});
    EXPECT_EQ(atCaret("```\nx\n```", 0, T::h2), (std::vector<StepView>{{0, T::h2, 0}}));
    EXPECT_EQ(onAll("a\n\n```\nx\n```\nb", T::quote), (std::vector<StepView>{{0, T::quote, 0}, {2, T::quote, 0}}));
    // Four leading spaces give indent 2 for a list line. Another list type keeps that indent,
    // while quote drops it to 0.
    EXPECT_EQ(atCaret("    - a", 2, T::numbered), (std::vector<StepView>{{0, T::numbered, 2}}));
    EXPECT_EQ(atCaret("    - a", 2, T::quote), (std::vector<StepView>{{0, T::quote, 0}}));
    // Twenty no-break spaces are five levels of four. A heading keeps level 5, and a bullet starts
    // at 0.
    const QString level5 = QString(20, QChar(0x00A0)) + QStringLiteral("x");
    EXPECT_EQ(atCaret(level5, 0, T::h2), (std::vector<StepView>{{0, T::h2, 5}}));
    EXPECT_EQ(atCaret(level5, 0, T::bullet), (std::vector<StepView>{{0, T::bullet, 0}}));
}

TEST(BlockCommandsTest, SelectionEndingAtALineStartLeavesThatLine)
{
    const auto text = markdownToAttributed(u"ab\ncd");
    // In "ab\ncd" the second line starts at offset 3. A selection of length 3 ends right there and
    // takes nothing of it; length 4 covers the c, so both lines get a step.
    EXPECT_EQ(view(blockCommandSteps(text, 0, 3, MDBlockType::h1)), (std::vector<StepView>{{0, MDBlockType::h1, 0}}));
    EXPECT_EQ(view(blockCommandSteps(text, 0, 4, MDBlockType::h1)).size(), 2u);
}

TEST(BlockCommandsTest, TargetsAndRenumbering)
{
    using T = MDBlockType;
    EXPECT_EQ(blockTargets(T::todo, {T::todo, T::todoDone}), (std::vector<T>{T::body, T::body}));
    EXPECT_EQ(blockTargets(T::todo, {T::body, T::todoDone}), (std::vector<T>{T::todo, T::todoDone}));
    EXPECT_EQ(blockTargets(T::h1, {}), std::vector<T>{});
    std::vector<BlockCommandStep> steps;
    for (int line : {3, 4, 5, 9}) {
        steps.push_back({0, 0, line, T::bullet, 0});
    }
    EXPECT_EQ(renumberStartLines(steps), (std::vector<int>{3, 9, 10}));
    EXPECT_EQ(renumberStartLines({}), std::vector<int>{});
}

TEST(BlockCommandsTest, CaretAnchorsSurviveAPrefixChange)
{
    const auto bullet = markdownToAttributed(u"x\n- item");
    EXPECT_EQ(markerPrefixLength(2, bullet), 2);
    EXPECT_EQ(markerPrefixLength(3, bullet), 0);
    // The column counts from behind the marker. The bullet line starts at 2 and its text at 4, so
    // offset 4 gives column 0 and offset 3, inside the marker, gives -1.
    EXPECT_EQ(caretAnchor(4, bullet), std::make_pair(1, qsizetype(0)));
    EXPECT_EQ(caretAnchor(3, bullet), std::make_pair(1, qsizetype(-1)));
    const auto plain = markdownToAttributed(u"x\nitem");
    EXPECT_EQ(caretLocation(1, 0, plain), 2);
    // Line start 2, marker 2 and column 2 add up to 6. The same anchor column thus finds the same
    // letter with or without a marker.
    EXPECT_EQ(caretLocation(1, 2, bullet), 6);
    EXPECT_EQ(lineStartOffset(2, u"a\nb"), std::nullopt);
    EXPECT_EQ(lineStartOffset(1, u"a\nb"), 2);
    EXPECT_EQ(caretLocation(2, 0, markdownToAttributed(u"a\nb")), 3);
}
