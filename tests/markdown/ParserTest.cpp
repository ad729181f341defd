#include "markdown/MarkdownDocument.h"
#include "support/TestSupport.h"

using namespace quillary;
using namespace quillary::MarkdownDocument;

TEST(ParserTest, Smoke)
{
    const auto t = markdownToAttributed(u"# Title\n\n- a\n- b\n\nText **bold**");
    EXPECT_EQ(attributedToMarkdown(t), QStringLiteral("# Title\n\n- a\n- b\n\nText **bold**"));
}
