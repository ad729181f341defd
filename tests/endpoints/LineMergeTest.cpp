/*
 * Checks the dev service's three-way line merge with a table of a base text, two edited versions
 * and the expected outcome, where no value means a conflict.
 */
#include "devservice/LineMerge.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using quillary::dev::mergeLines;

TEST(LineMerge, ChangesOnDifferentLinesCombineAndTheSameLinesConflict)
{
    struct Case {
        const char *name;
        QString base;
        QString ours;
        QString theirs;
        std::optional<QString> merged;
    };
    // Edits of neighbouring lines combine, and so does one change made on both sides. In "insert
    // and delete apart", ours adds "new" after a and theirs drops d, giving a, new, b, c. Two
    // different inserts at one place conflict, as the base gives them no order.
    const Case cases[] = {
        {"different lines", "a\nb\nc", "A\nb\nc", "a\nb\nC", QString("A\nb\nC")},
        {"same line", "a\nb\nc", "a\nB1\nc", "a\nB2\nc", std::nullopt},
        {"same change twice", "a\nb\nc", "a\nB\nc", "a\nB\nc", QString("a\nB\nc")},
        {"insert and delete apart", "a\nb\nc\nd", "a\nnew\nb\nc\nd", "a\nb\nc", QString("a\nnew\nb\nc")},
        {"inserts at one place", "a\nb", "a\nx\nb", "a\ny\nb", std::nullopt},
        {"insert inside a replaced range", "a\nb\nc\nd", "a\nb\nx\nc\nd", "a\nB\nC\nd", std::nullopt},
        {"adjacent lines", "a\nb", "A\nb", "a\nB", QString("A\nB")},
        {"appended and edited", "a\nb", "a\nb\nend", "A\nb", QString("A\nb\nend")},
        {"theirs unchanged", "a\nb", "a\nB", "a\nb", QString("a\nB")},
        {"empty base", "", "mine", "theirs", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mergeLines(c.base, c.ours, c.theirs), c.merged);
    }
}
