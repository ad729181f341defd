// Link targets: only web addresses are made links or opened.
#include "../editor/EditorHarness.h"

#include "markdown/EditorLinks.h"

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

TEST(EditorLinks, OnlyWebAddressesNormalise)
{
    struct Case {
        QString text;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {QStringLiteral("  example.com/a?b=1 \n"), QStringLiteral("https://example.com/a?b=1")},
        {QStringLiteral("http://example.com"), QStringLiteral("http://example.com")},
        {QStringLiteral("HTTPS://Example.com/x"), QStringLiteral("https://example.com/x")},
        {QStringLiteral("mailto:a@b.c"), std::nullopt},
        {QStringLiteral("MAILTO:a@b.c"), std::nullopt},
        {QStringLiteral("javascript:alert(1)"), std::nullopt},
        {QStringLiteral("file:///etc/passwd"), std::nullopt},
        {QStringLiteral("ftp://example.com"), std::nullopt},
        {QStringLiteral("quillary://item/1"), std::nullopt},
        {QStringLiteral("https://"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> url = normalizedLinkURL(c.text);
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.expected) << c.text.toStdString();
    }
}

TEST(EditorLinks, AClickOpensOnlyAWebLink)
{
    EditorHarness h;
    h.open(QStringLiteral("[site](https://example.com) and [bad](javascript:alert(1))"));
    QList<QUrl> opened;
    auto open = [&opened](const QUrl &url) { opened.append(url); };
    const QString text = h.text();
    EXPECT_TRUE(openLinkAt(h.view().storage(), text.indexOf(QStringLiteral("site")), open));
    EXPECT_FALSE(openLinkAt(h.view().storage(), text.indexOf(QStringLiteral("bad")), open));
    EXPECT_FALSE(openLinkAt(h.view().storage(), text.indexOf(QStringLiteral("and")), open));
    // Past the end there is no character to look up, and the answer must still be false.
    EXPECT_FALSE(openLinkAt(h.view().storage(), text.size() + 5, open));
    EXPECT_EQ(opened, QList<QUrl>({QUrl(QStringLiteral("https://example.com"))}));
}

} // namespace
} // namespace quillary::test
